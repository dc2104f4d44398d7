/*
 * Checks the strict and lenient Base64 decoders against the encoder. Strict decoding must invert
 * every encoded row, pass over line breaks, and refuse partial groups, stray characters, misplaced
 * or extra padding and blanks; lenient decoding keeps whatever whole bytes it can read.
 */
#include "platform/Base64.h"

#include <gtest/gtest.h>

using namespace plat;

namespace {

TEST(Base64, EncodeAndStrictDecode) {
  struct Case { std::string data; const char *text; };
  const Case cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\x10", 3), "AP8Q"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Base64Encode(c.data), c.text);
    // Starting from "junk" shows that a successful decode replaces the output rather than
    // appending to it.
    std::string back = "junk";
    ASSERT_TRUE(Base64Decode(c.text, back)) << c.text;
    EXPECT_EQ(back, c.data);
  }
  std::string data;
  EXPECT_TRUE(Base64Decode("Zm9v\r\nYmFy", data)) << "line breaks are passed over";
  EXPECT_EQ(data, "foobar");
  for (const char *bad : {"Zm9", "Zm9v!", "Z=9v", "Zg===", "====", "Zm9v Y"})
    EXPECT_FALSE(Base64Decode(bad, data)) << bad;
}

TEST(Base64, LenientDecodeReadsWhatItCan) {
  struct Case { const char *text; std::string want; };
  // In "Zm9", three characters carry 18 bits, enough for two whole bytes, so "fo" comes out and
  // the two leftover bits are dropped.
  const Case cases[] = {
      {"c2VjcmV0", "secret"},     // plain Base64
      {"Zm8=", "fo"},             // padding ends it
      {"Zm8=Zm9v", "fo"},         // nothing after the padding
      {"Zm!9v", "foo"},           // characters outside the alphabet skipped
      {"Zm9", "fo"},              // a partial group gives its whole bytes
      {"!!!", ""}, {"", ""}, {"Z", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(Base64DecodeLenient(c.text), c.want) << c.text;
}

}  // namespace
