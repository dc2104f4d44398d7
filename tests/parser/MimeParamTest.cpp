/*
 * Checks how single parameters, parameter dictionaries and parameter lists are read from text and
 * printed back. A MimeParam comes from one piece; ParseParameterDictionary and ParseParameterList
 * cut a text with SplitOutsideQuotes and fill a MimeParamDict or MimeParamList. The dictionary
 * matches names without letter case and keeps the order in which names first arrived. Each test
 * builds its own objects, so none depends on another's state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/MimeParam.h"

using namespace SIPParser;

TEST(MimeParam, ParseTable) {
  struct Case {
    const char* text;
    const char* name;
    const char* value;
    const char* printed;
  };
  // Traced rows: "a=b=c" splits only at the first '=', so the value keeps "b=c"; "x==" leaves "="
  // as the value; a piece with no name, such as "lr" or "=value", keeps all its text as the value;
  // an empty value prints without its '='.
  const Case cases[] = {
      {"lr", "", "lr", "lr"},
      {"expires=3600", "expires", "3600", "expires=3600"},
      {"a=b=c", "a", "b=c", "a=b=c"},
      {" tag = 88 ", "tag", "88", "tag=88"},
      {"nonce=\"YWJj==\"", "nonce", "\"YWJj==\"", "nonce=\"YWJj==\""},
      {"x==", "x", "=", "x=="},
      {"name=", "name", "", "name"},
      {"=value", "", "=value", "=value"},
  };
  for (const auto& c : cases) {
    MimeParam p(c.text);
    EXPECT_EQ(p.GetName(), c.name) << c.text;
    EXPECT_EQ(p.GetValue(), c.value) << c.text;
    EXPECT_EQ(p.AsString(), c.printed) << c.text;
  }
}

TEST(MimeParam, LineBreakFlags) {
  // Breaks around the piece are trimmed from name and value but kept as flags, and printing puts
  // each back as CRLF plus a tab, that is, a folded line.
  MimeParam p("\r\nexpires=60\r\n");
  EXPECT_EQ(p.GetName(), "expires");
  EXPECT_EQ(p.GetValue(), "60");
  EXPECT_TRUE(p.HasBreakBefore());
  EXPECT_TRUE(p.HasBreakAfter());
  EXPECT_EQ(p.AsString(), "\r\n\texpires=60\r\n\t");
  EXPECT_EQ(MimeParam("a", "").AsString(), "a");
}

TEST(MimeParamDict, CaselessKeysKeepOrder) {
  MimeParamDict d;
  ParseParameterDictionary("b=1;A=2;b=3;flag;c=\"x;y\"", d, ';');
  ASSERT_EQ(d.GetSize(), 3u);  // b replaced, flag dropped, quoted ';' kept
  std::string v;
  EXPECT_TRUE(d.Get("B", v));
  EXPECT_EQ(v, "3");
  EXPECT_TRUE(d.Get("a", v));
  EXPECT_EQ(v, "2");
  EXPECT_TRUE(d.Get("C", v));
  EXPECT_EQ(v, "\"x;y\"");
  std::string untouched = "keep";
  // A failed Get leaves its output string as it was.
  EXPECT_FALSE(d.Get("flag", untouched));
  EXPECT_EQ(untouched, "keep");
  std::vector<std::string> names;
  for (const auto& p : d) names.push_back(p.GetName());
  // Names keep the case they were read with, and "b" stays ahead of "A" although its value arrived
  // last.
  EXPECT_EQ(names, (std::vector<std::string>{"b", "A", "c"}));

  // With false as the third argument an existing name keeps its value, so "a" still reads 2.
  d.Set("a", "9", false);
  EXPECT_TRUE(d.Get("a", v));
  EXPECT_EQ(v, "2");
  d.Set("a", "9");
  EXPECT_TRUE(d.Get("a", v));
  EXPECT_EQ(v, "9");
  EXPECT_TRUE(d.Remove("B"));
  EXPECT_FALSE(d.Remove("B"));
  EXPECT_EQ(d.GetSize(), 2u);
}

// A repeated parameter takes the earlier one's place, unless one of them
// holds a quote: then it goes last, so the printed parameters split the same
// way again. Angle brackets guard nothing among parameters.
TEST(MimeParamDict, RepeatedParametersPrintAsTheyRead) {
  const struct {
    const char* text;
    const char* printed;
  } cases[] = {
      {"b=1;a=2;b=3", "b=3;a=2"},
      {"a=1;b=\"p;q\";a=\"z", "b=\"p;q\";a=\"z"},
      {"a=\"x;b=1;a=2", "b=1;a=2"},
      {"x=a <b;y=c>", "x=a <b;y=c>"},
  };
  for (const auto& c : cases) {
    MimeParamDict d;
    // The fourth argument true keeps pieces without '=' as entries.
    ParseParameterDictionary(c.text, d, ';', true);
    std::string printed;
    for (const auto& p : d) printed += (printed.empty() ? "" : ";") + p.AsString();
    EXPECT_EQ(printed, c.printed) << c.text;
    MimeParamDict again;
    // Reading the printed text again must give the same names and values, which is what the repeat
    // rules above protect.
    ParseParameterDictionary(printed, again, ';', true);
    ASSERT_EQ(again.GetSize(), d.GetSize()) << c.text;
    for (const auto& p : d) {
      std::string v;
      EXPECT_TRUE(again.Get(p.GetName(), v)) << c.text;
      EXPECT_EQ(v, p.GetValue()) << c.text;
    }
  }
  MimeParamDict d;
  // Outside the round trip the brackets still guard nothing, so "x=<a" and "y=1>" are two entries.
  ParseParameterDictionary("x=<a;y=1>", d, ';');
  EXPECT_EQ(d.GetSize(), 2u);
}

TEST(MimeParamList, SplitsOnlyOutsideQuotesAndAngles) {
  MimeParamList list;
  ParseParameterList("realm=\"a, b\", nonce=\"YWJj==\", uri=<sip:x,y>, opaque", list, ',');
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].GetValue(), "\"a, b\"");
  EXPECT_EQ(list[1].GetValue(), "\"YWJj==\"");
  EXPECT_EQ(list[2].GetValue(), "<sip:x,y>");
  // A piece without "=" that holds a bracket or a quote stays (as a value
  // without a name): left out, the rest would split otherwise when printed.
  ParseParameterList("<,=<,=>, \"q, opaque", list, ',');
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].AsString(), "<");
  EXPECT_EQ(list[1].AsString(), "=<");
  EXPECT_EQ(list[2].AsString(), "=>");
  EXPECT_EQ(list[3].AsString(), "\"q");
  // A value holding ": " is not cut at it.
  ParseParameterList("realm=\"Re: x\"", list, ',');
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].GetName(), "realm");
  EXPECT_EQ(list[0].GetValue(), "\"Re: x\"");
}

TEST(SplitOutsideQuotes, Pieces) {
  EXPECT_EQ(SplitOutsideQuotes("a,,b,", ','), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(SplitOutsideQuotes("\"Smith, Bob\" <sip:b@x>, <sip:c@y;a=1,2>", ','),
            (std::vector<std::string>{"\"Smith, Bob\" <sip:b@x>", " <sip:c@y;a=1,2>"}));
  // A backslash-escaped quote does not close the quoted run, so the comma inside it stays.
  EXPECT_EQ(SplitOutsideQuotes("\"a\\\",b\",c", ','), (std::vector<std::string>{"\"a\\\",b\"", "c"}));
  // A quote or bracket that never closes guards nothing after it; one that
  // closed before it still guards its own separators.
  EXPECT_EQ(SplitOutsideQuotes("\"unclosed, x", ','), (std::vector<std::string>{"\"unclosed", " x"}));
  EXPECT_EQ(SplitOutsideQuotes("a=\"x;y\" b=\"z;c=1", ';'), (std::vector<std::string>{"a=\"x;y\" b=\"z", "c=1"}));
  EXPECT_EQ(SplitOutsideQuotes("a=<x;\"y;c=1", ';'), (std::vector<std::string>{"a=<x", "\"y", "c=1"}));
  EXPECT_TRUE(SplitOutsideQuotes("", ',').empty());
}

TEST(MimeParamDict, FlagsKeptOnlyWhenAsked) {
  MimeParamDict d;
  ParseParameterDictionary("rport; ob ;branch=z9hG4bK1", d, ';');
  EXPECT_EQ(d.GetSize(), 1u);
  // Each parse refills the dictionary from scratch: the printed order rport, ob, branch shows that
  // branch was not kept from the call above.
  ParseParameterDictionary("rport; ob ;branch=z9hG4bK1", d, ';', true);
  ASSERT_EQ(d.GetSize(), 3u);
  std::string v = "x";
  EXPECT_TRUE(d.Get("OB", v));
  // A flag's value is empty, and Get overwrites "x" with it.
  EXPECT_EQ(v, "");
  std::string printed;
  for (const auto& p : d) printed += ";" + p.AsString();
  EXPECT_EQ(printed, ";rport;ob;branch=z9hG4bK1");
}
