#include <gtest/gtest.h>

#include "parser/SIPText.h"

using namespace SIPParser;

TEST(NormalizeMessageText, CleansHeadersAndEndsInOneEmptyLine) {
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {
      {"", "\r\n"},
      {" \r\n\t\n", "\r\n"},
      {"\n\n  INVITE sip:a@b SIP/2.0\nVia: x\nCall-ID: y", "INVITE sip:a@b SIP/2.0\r\nVia: x\r\nCall-ID: y\r\n\r\n"},
      {"A\r\nB: c  \r\n\r\n\r\n\r\n", "A\r\nB: c\r\n\r\n"},
      // A fold keeps its leading white space, so it is still a fold.
      {"A\r\nVia: x\r\n  ;branch=z\r\n\r\n", "A\r\nVia: x\r\n  ;branch=z\r\n\r\n"},
      // The body after the empty line is kept byte for byte.
      {"A\nB: c\n\nv=0 \n\n  x\r\n", "A\r\nB: c\r\n\r\nv=0 \n\n  x\r\n"},
      {"A\r\n\r\nbody", "A\r\n\r\nbody"},
      // A line of blanks only continues the line above and adds nothing;
      // only an empty line ends the header section.
      {"A\r\nB: c\r\n \t\r\nD: e\r\n\r\n", "A\r\nB: c\r\nD: e\r\n\r\n"},
      {"A\nB: c\n\t\n  x\n\n", "A\r\nB: c\r\n  x\r\n\r\n"},
      // A body of white space is kept when Content-Length counts it.
      {"A\r\nl: 2\r\n\r\n\r\n", "A\r\nl: 2\r\n\r\n\r\n"},
      {"A\r\nContent-Length : 3\r\n\r\n \r\n", "A\r\nContent-Length : 3\r\n\r\n \r\n"},
      {"A\r\nX: l: 2\r\n\r\n\r\n", "A\r\nX: l: 2\r\n\r\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(NormalizeMessageText(c.in), c.out) << c.in;
}

TEST(NormalizeMessageText, KeepsBinaryBody) {
  std::string body("a\0b\rc\nd\xff", 8);
  std::string text = "MESSAGE sip:a@b SIP/2.0\r\nl: 8\r\n\r\n" + body;
  std::string out = NormalizeMessageText(text);
  ASSERT_GE(out.size(), body.size());
  EXPECT_EQ(out.substr(out.size() - body.size()), body);
}

TEST(UnfoldHeaderLines, LogicalLines) {
  struct Case {
    const char *in;
    std::vector<std::string> out;
  } cases[] = {
      {"A\r\nVia: SIP/2.0/UDP h\r\n  ;branch=z\r\n\tx\r\nB: c\r\n",
       {"A", "Via: SIP/2.0/UDP h ;branch=z x", "B: c"}},
      {"\r\n\r\nA\r\n\r\nb\r\n", {"A", "", "b"}},
      {"A\nB\rC\n", {"A", "B", "C"}},        // no CRLF: CR and LF both end lines
      {"A\r\nB\nC\r\n", {"A", "B\nC"}},      // CRLF mode: a lone LF does not
      {"A\r\nlast without end", {"A"}},
      // A line of blanks only continues the line before it.
      {"A\r\nB: c\r\n \t \r\n  d\r\nE\r\n", {"A", "B: c d", "E"}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> lines;
    EXPECT_TRUE(UnfoldHeaderLines(c.in, lines)) << c.in;
    EXPECT_EQ(lines, c.out) << c.in;
  }
  std::vector<std::string> lines{"kept"};
  EXPECT_FALSE(UnfoldHeaderLines("\r\n \r\n", lines));
  EXPECT_EQ(lines, std::vector<std::string>{"kept"});
}

TEST(GetReasonPhrase, Table) {
  struct Case {
    std::uint16_t code;
    const char *phrase;
  } cases[] = {
      {100, "Trying"}, {180, "Ringing"}, {200, "OK"}, {412, "Conditional Request Failed"},
      {416, "Unsupported Uri Scheme"}, {480, "Temporarily not available"},
      {481, "Call Leg/Transaction Does Not Exist"}, {486, "Busy Here"}, {504, "Gateway Time-out"},
      {505, "SIP Version not supported"}, {604, "Does not exist anywhere"}, {406, "Not Acceptable"},
      {606, "Not Acceptable"}, {0, "Reason Unknown"}, {421, "Reason Unknown"}, {499, "Reason Unknown"},
      {700, "Reason Unknown"}, {65535, "Reason Unknown"},
  };
  for (const auto &c : cases) EXPECT_EQ(GetReasonPhrase(c.code), c.phrase) << c.code;
}

TEST(SmallStringHelpers, HexQuoteLettersMarkup) {
  unsigned char zero[16] = {};
  EXPECT_EQ(DigestToHex(zero), std::string(32, '0'));
  unsigned char d[16] = {0x00, 0x01, 0x0a, 0xff, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xa0, 0xb0, 0xc0};
  EXPECT_EQ(DigestToHex(d), "00010aff102030405060708090a0b0c0");

  EXPECT_EQ(QuoteString("a\"b\\"), "\"a\"b\\\"");

  EXPECT_TRUE(HasNoLetters(""));
  EXPECT_TRUE(HasNoLetters("+1 555-123 4"));
  EXPECT_FALSE(HasNoLetters("555x"));

  EXPECT_EQ(StripMarkup("<b>Hello</b> world\r\n"), "Hello world");
  EXPECT_EQ(StripMarkup("a > b"), "a  b");
  EXPECT_EQ(StripMarkup("\t<i>x</i>\ty "), "x\ty");
}
