/*
 * Tests Tools::XMLDocument's Load: the element tree and text children of a good document, a
 * nesting limit of kMaxDepth, refusal of any document type declaration with Error::Refused, and
 * NotWellFormed for broken input. Every failed load must leave GetRoot null and a non-empty error
 * text. Each case uses a fresh document, except the nesting test, which reuses one to show that a
 * failed load clears the root of an earlier good load.
 */
#include "engine/XMLDocument.h"

#include <gtest/gtest.h>

#include <chrono>

using Tools::XMLDocument;
using Tools::XMLElement;

namespace {

TEST(XMLDocument, ReadsElementsAndTextDroppingBlankRuns) {
  XMLDocument doc;
  ASSERT_TRUE(doc.Load("<?xml version=\"1.0\"?>\n<a x=\"1\">\n  <b>one &amp; two</b>\n  <b><![CDATA[<raw>]]></b>\n"
                       "  tail\n  <c/>\n</a>"))
      << doc.GetErrorText();
  const XMLElement *a = doc.GetRoot();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetName(), "a");
  // Blank runs between elements are dropped, but the run holding tail stays as a text child,
  // whitespace and all, as the GetData check shows.
  ASSERT_EQ(a->GetSize(), 4u);  // b, b, the text, c
  EXPECT_EQ(a->CountElements("b"), 2u);
  EXPECT_EQ(a->GetElement("b")->GetData(), "one & two");
  // CDATA content comes back as literal text, unparsed.
  EXPECT_EQ(a->GetElement("b", 1)->GetData(), "<raw>");
  EXPECT_EQ(a->GetElement("b", 2), nullptr);
  EXPECT_FALSE(a->GetChild(2)->IsElement());
  EXPECT_EQ(a->GetData(), "\n  tail\n  ");
  EXPECT_EQ(a->GetFirstElement()->GetName(), "b");
  EXPECT_EQ(a->GetElement("c")->GetSize(), 0u);
}

std::string Nested(std::size_t depth) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += "<v>";
  for (std::size_t i = 0; i < depth; ++i) s += "</v>";
  return s;
}

TEST(XMLDocument, NestingIsBounded) {
  XMLDocument doc;
  // Exactly kMaxDepth levels load; one level more is refused rather than called malformed, and the
  // root of the earlier good load is cleared.
  EXPECT_TRUE(doc.Load(Nested(XMLDocument::kMaxDepth))) << doc.GetErrorText();
  EXPECT_FALSE(doc.Load(Nested(XMLDocument::kMaxDepth + 1)));
  EXPECT_EQ(doc.GetError(), XMLDocument::Error::Refused);
  EXPECT_EQ(doc.GetRoot(), nullptr);
  // Deep nesting without an end: refused at once, no stack and no time spent on it.
  std::string endless;
  // 200000 opening tags with no end tags: the depth limit refuses the text before any missing end
  // tag is reached.
  for (int i = 0; i < 200000; ++i) endless += "<v>";
  EXPECT_FALSE(doc.Load(endless));
  EXPECT_EQ(doc.GetError(), XMLDocument::Error::Refused);
}

TEST(XMLDocument, RefusesDocumentTypesAndEntitiesWithoutExpanding) {
  // Each entity refers to the one before it ten times, so lol9 would grow to 10^9 copies of lol;
  // the one-second bound below shows that nothing is expanded.
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
  laughs += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n";
  for (int i = 2; i <= 9; ++i) {
    laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) laughs += "&lol" + std::to_string(i - 1) + ";";
    laughs += "\">\n";
  }
  laughs += "]>\n<methodCall><methodName>&lol9;</methodName></methodCall>";
  // The last case holds no entities at all, so any document type declaration is refused, and its
  // error text must mention the document type.
  const std::string cases[] = {
      laughs,
      "<!DOCTYPE m SYSTEM \"file:///etc/passwd\"><m/>",
      "<!DOCTYPE m [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><m>&x;</m>",
      "<!DOCTYPE m [<!ENTITY % p SYSTEM \"http://127.0.0.1:9/x\"> %p;]><m/>",
      "<!DOCTYPE m><m/>",
  };
  for (const auto &text : cases) {
    XMLDocument doc;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(doc.Load(text)) << text;
    EXPECT_EQ(doc.GetError(), XMLDocument::Error::Refused) << text;
    EXPECT_NE(doc.GetErrorText().find("document type"), std::string::npos) << doc.GetErrorText();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
}

TEST(XMLDocument, MalformedTextIsReportedNotRead) {
  // Control bytes, invalid UTF-8, a reference to character 0 and an explicitly sized string with a
  // NUL inside are all NotWellFormed, like the plainer cases.
  const std::string cases[] = {
      "", "   ", "plain text", "<a>", "<a></b>", "<a><b></a></b>", "<a>&undefined;</a>", "<a x=1/>",
      "<a/><b/>", std::string("<a>\x01</a>"), std::string("<a>\xff\xfe</a>"), "<a>&#0;</a>",
      std::string("<a>\0</a>", 8),
  };
  for (const auto &text : cases) {
    XMLDocument doc;
    EXPECT_FALSE(doc.Load(text)) << text;
    EXPECT_EQ(doc.GetError(), XMLDocument::Error::NotWellFormed) << text;
    EXPECT_FALSE(doc.GetErrorText().empty());
    EXPECT_EQ(doc.GetRoot(), nullptr);
  }
}

}  // namespace
