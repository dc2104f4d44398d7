/*
 * Checks the plat string helpers: tokenising with and without empty pieces, caseless comparison
 * and maps, lenient integer reading, clipped substrings and searches, trimming and replacement.
 * Each case pins the edges: empty text, positions past the end, overlong numbers.
 */
#include "platform/Strings.h"

#include <gtest/gtest.h>

#include <climits>

using namespace plat;

namespace {

using Pieces = std::vector<std::string>;

TEST(Strings, TokeniseDropsEmptyPieces) {
  struct Case { const char *text; const char *seps; Pieces want; };
  // Runs of separators and separators at either end yield no pieces, so empty text gives an empty
  // list.
  const Case cases[] = {
      {"", ",", {}},
      {",,,", ",", {}},
      {"a", ",", {"a"}},
      {",a,,b,", ",", {"a", "b"}},
      {"a b\tc", " \t", {"a", "b", "c"}},
      {"  sip:x  ;  lr ", " ;", {"sip:x", "lr"}},
  };
  for (const auto &c : cases) EXPECT_EQ(Tokenise(c.text, c.seps), c.want) << c.text;
}

TEST(Strings, TokeniseKeepEmptyKeepsEveryPiece) {
  struct Case { const char *text; const char *seps; Pieces want; };
  // n separators always give n + 1 pieces, so empty text is one empty piece and ",a," is three.
  const Case cases[] = {
      {"", ",", {""}},
      {"a,,b", ",", {"a", "", "b"}},
      {",a,", ",", {"", "a", ""}},
      {"c1||INVITE", "|", {"c1", "", "INVITE"}},
  };
  for (const auto &c : cases) EXPECT_EQ(TokeniseKeepEmpty(c.text, c.seps), c.want) << c.text;
}

TEST(Strings, CaselessCompareAndMaps) {
  EXPECT_TRUE(EqualNoCase("Call-ID", "call-id"));
  EXPECT_FALSE(EqualNoCase("Via", "Vias"));
  EXPECT_LT(CompareNoCase("abc", "ABD"), 0);
  EXPECT_GT(CompareNoCase("b", "A"), 0);
  EXPECT_EQ(CompareNoCase("", ""), 0);

  NoCaseMap<int> m;
  m["Content-Length"] = 1;
  // Keys that differ only in case are one entry, and the later assignment overwrites the value.
  m["CONTENT-LENGTH"] = 2;
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(m.at("content-length"), 2);

  NoCaseHashMap<int> h;
  h["Via"] = 3;
  EXPECT_EQ(h.count("vIA"), 1u);
}

TEST(Strings, IntegerReadingNeverFails) {
  struct Case { const char *text; long want; };
  // Reading skips leading white space, takes an optional sign and stops at the first non-digit; no
  // digits give 0, and overflow clamps to LONG_MAX. "\t 3 4" stops at the space after 3.
  const Case cases[] = {
      {"", 0}, {"abc", 0}, {"  42", 42}, {"+7x", 7}, {"-12;tag", -12},
      {"0070", 70}, {"\t 3 4", 3}, {"-", 0}, {"99999999999999999999", LONG_MAX},
  };
  for (const auto &c : cases) EXPECT_EQ(AsInteger(c.text), c.want) << c.text;
  EXPECT_EQ(AsUnsigned("300"), 300u);
  EXPECT_EQ(AsInt64("8589934592"), 8589934592LL);
  // With base 16, "ff" is 15 * 16 + 15 = 255.
  EXPECT_EQ(AsInteger("ff", 16), 255);
  // A view that is not NUL-terminated is read only up to its end.
  std::string_view cut("123456", 3);
  EXPECT_EQ(AsInteger(cut), 123);
}

TEST(Strings, SubstringsClip) {
  // Lengths and positions past the end clip to the string instead of throwing.
  EXPECT_EQ(Left("abc", 10), "abc");
  EXPECT_EQ(Left("abc", 0), "");
  EXPECT_EQ(Right("abc", 2), "bc");
  EXPECT_EQ(Right("abc", 9), "abc");
  EXPECT_EQ(Mid("abcdef", 2, 2), "cd");
  EXPECT_EQ(Mid("abc", 5), "");
  EXPECT_EQ(Mid("abc", 1), "bc");
  // Searching from 3 in "abcabc" skips the first c and finds the one at 5.
  EXPECT_EQ(Find("abcabc", "c", 3), 5u);
  EXPECT_EQ(Find("abc", "c", 10), npos);
  // Start 3 lies past the only 'a', so there is no match.
  EXPECT_EQ(Find("abc", 'a', 3), npos);
  EXPECT_EQ(FindNoCase("Via: SIP/2.0", "sip"), 5u);
  // A needle longer than the text gives npos.
  EXPECT_EQ(FindNoCase("ab", "abc"), npos);
  EXPECT_TRUE(StartsWithNoCase("SIP/2.0 200", "sip/"));
}

TEST(Strings, TrimUsesCLocaleWhiteSpace) {
  // Leading and trailing white space, including \v and \f, goes, while the inner space stays.
  EXPECT_EQ(Trim(" \t\r\n\v\fa b \r\n"), "a b");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a \r"), "  a");
  // Non-ASCII bytes are not white space.
  EXPECT_EQ(Trim("\xa0x\xa0"), "\xa0x\xa0");
}

TEST(Strings, ReplaceAll) {
  EXPECT_EQ(ReplaceAll("a--b--", "--", "+"), "a+b+");
  // An empty pattern matches nowhere, so the text comes back unchanged.
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
}

}  // namespace
