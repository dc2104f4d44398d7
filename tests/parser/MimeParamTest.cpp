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
  EXPECT_FALSE(d.Get("flag", untouched));
  EXPECT_EQ(untouched, "keep");
  std::vector<std::string> names;
  for (const auto& p : d) names.push_back(p.GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"b", "A", "c"}));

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

TEST(MimeParamList, SplitsOnlyOutsideQuotesAndAngles) {
  MimeParamList list;
  ParseParameterList("realm=\"a, b\", nonce=\"YWJj==\", uri=<sip:x,y>, opaque", list, ',');
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].GetValue(), "\"a, b\"");
  EXPECT_EQ(list[1].GetValue(), "\"YWJj==\"");
  EXPECT_EQ(list[2].GetValue(), "<sip:x,y>");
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
  EXPECT_EQ(SplitOutsideQuotes("\"a\\\",b\",c", ','), (std::vector<std::string>{"\"a\\\",b\"", "c"}));
  EXPECT_EQ(SplitOutsideQuotes("\"unclosed, x", ','), (std::vector<std::string>{"\"unclosed, x"}));
  EXPECT_TRUE(SplitOutsideQuotes("", ',').empty());
}

TEST(MimeParamDict, FlagsKeptOnlyWhenAsked) {
  MimeParamDict d;
  ParseParameterDictionary("rport; ob ;branch=z9hG4bK1", d, ';');
  EXPECT_EQ(d.GetSize(), 1u);
  ParseParameterDictionary("rport; ob ;branch=z9hG4bK1", d, ';', true);
  ASSERT_EQ(d.GetSize(), 3u);
  std::string v = "x";
  EXPECT_TRUE(d.Get("OB", v));
  EXPECT_EQ(v, "");
  std::string printed;
  for (const auto& p : d) printed += ";" + p.AsString();
  EXPECT_EQ(printed, ";rport;ob;branch=z9hG4bK1");
}
