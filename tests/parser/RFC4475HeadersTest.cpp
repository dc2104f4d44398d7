// The RFC 4475 torture messages, header by header: in every valid message
// every header with a class of its own reads into that class without losing
// any of its text, and reading, printing and reading again gives the same
// headers.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "parser/HeaderNames.h"
#include "parser/SIPMessage.h"
#include "parser/SIPText.h"
#include "platform/Strings.h"
#include "support/Torture.h"

using namespace SIPParser;
using testsupport::LoadTortures;
using testsupport::TortureBytes;

namespace {

// The words of a header value: runs of characters between blanks and the
// delimiters of the header grammar, without letter case. Separators that
// carry nothing (";;", ",,") and blanks leave no word, so two texts with the
// same words say the same thing. A control character counts as a blank, as
// the message reads it.
std::set<std::string> Words(const std::string& value) {
  std::string separators = " \t\r\n,;=<>\"/:\x7f";
  for (char c = 1; c < 0x20; ++c) separators += c;
  separators += '\0';
  std::set<std::string> words;
  for (const auto& w : plat::Tokenise(value, separators)) words.insert(plat::ToLower(w));
  return words;
}

// For each header name (lower case, compact forms expanded) that has a class
// of its own: the words of all its lines.
std::map<std::string, std::set<std::string>> WordsByHeader(const std::string& text) {
  std::vector<std::string> lines;
  UnfoldHeaderLines(text, lines);
  std::map<std::string, std::set<std::string>> out;
  for (std::size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
    std::string name, value;
    SplitHeaderLine(lines[i], name, value);
    name = plat::ToLower(ExpandCompactHeaderName(plat::Trim(name)));
    if (name.empty() || !HasHeaderClass(name)) continue;
    auto words = Words(value);
    out[name].insert(words.begin(), words.end());
  }
  return out;
}

std::string HeaderSection(const std::string& text) {
  std::size_t end = text.find("\r\n\r\n");
  return end == std::string::npos ? text : text.substr(0, end + 2);
}

// Headers that the message keeps once only: a second line of such a name is
// dropped by design, so its words are not looked for.
bool IsRepeated(const std::string& text, const std::string& name) {
  std::vector<std::string> lines;
  UnfoldHeaderLines(text, lines);
  int count = 0;
  for (std::size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
    std::string n, v;
    SplitHeaderLine(lines[i], n, v);
    if (plat::EqualNoCase(ExpandCompactHeaderName(plat::Trim(n)), name)) ++count;
  }
  return count > 1;
}

bool IsListName(const std::string& name) {
  static const std::set<std::string> lists = {"via",   "contact", "route", "record-route", "path", "accept",
                                              "allow", "allow-events", "accept-encoding", "accept-language",
                                              "content-encoding", "in-reply-to", "proxy-require", "require",
                                              "supported", "unsupported"};
  return lists.count(name) != 0;
}

}  // namespace

TEST(RFC4475Headers, KnownHeadersReadWithoutLoss) {
  int checked = 0;
  for (const auto& t : LoadTortures()) {
    if (t.expectation != "valid") continue;
    SCOPED_TRACE(t.name);
    SIPMessage message(t.bytes);
    std::string printed = message.AsString();
    auto before = WordsByHeader(t.bytes);
    auto after = WordsByHeader(printed);
    for (const auto& [name, words] : before) {
      if (!IsListName(name) && IsRepeated(t.bytes, name)) continue;
      for (const auto& w : words) EXPECT_TRUE(after[name].count(w)) << name << " lost \"" << w << "\"\n" << printed;
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
}

TEST(RFC4475Headers, ReadPrintReadGivesTheSameHeaders) {
  for (const auto& t : LoadTortures()) {
    // Messages a parser must accept; the invalid ones need not survive.
    if (t.expectation == "invalid") continue;
    SCOPED_TRACE(t.name);
    SIPMessage first(t.bytes);
    std::string once = first.AsString();
    SIPMessage second(once);
    std::string twice = second.AsString();
    EXPECT_EQ(HeaderSection(twice), HeaderSection(once));

    // The typed headers agree field by field.
    auto vias1 = first.GetViaList(), vias2 = second.GetViaList();
    ASSERT_EQ(vias1.size(), vias2.size());
    for (std::size_t i = 0; i < vias1.size(); ++i) {
      EXPECT_EQ(vias1[i].GetBranch(), vias2[i].GetBranch());
      EXPECT_EQ(vias1[i].GetAddress(), vias2[i].GetAddress());
      EXPECT_EQ(vias1[i].GetPort(), vias2[i].GetPort());
      EXPECT_EQ(vias1[i].GetTransport(), vias2[i].GetTransport());
    }
    EXPECT_EQ(first.GetCSeqNumber(), second.GetCSeqNumber());
    EXPECT_EQ(first.GetCSeqMethod(), second.GetCSeqMethod());
    EXPECT_EQ(first.GetCallIdText(), second.GetCallIdText());
    EXPECT_EQ(first.GetFromTag(), second.GetFromTag());
    EXPECT_EQ(first.GetToTag(), second.GetToTag());
    EXPECT_EQ(first.GetFromURI().AsString(), second.GetFromURI().AsString());
    EXPECT_EQ(first.GetToURI().AsString(), second.GetToURI().AsString());
    EXPECT_EQ(first.GetTopContactURI().AsString(), second.GetTopContactURI().AsString());
  }
}

TEST(RFC4475Headers, WsinvInDetail) {
  std::string bytes = TortureBytes("wsinv");
  ASSERT_FALSE(bytes.empty());
  SIPMessage m(bytes);

  auto vias = m.GetViaList();
  ASSERT_EQ(vias.size(), 3u);
  EXPECT_EQ(vias[0].GetBranch(), "390skdjuw");
  EXPECT_EQ(vias[0].GetAddress(), "192.0.2.2");
  EXPECT_EQ(vias[0].GetTransport(), "UDP");
  EXPECT_EQ(vias[1].GetBranch(), "z9hG4bK9ikj8");
  EXPECT_EQ(vias[1].GetAddress(), "spindle.example.com");
  EXPECT_EQ(vias[1].GetTransport(), "TCP");
  EXPECT_EQ(vias[2].GetBranch(), "z9hG4bK30239");
  EXPECT_EQ(vias[2].GetAddress(), "192.168.255.111");

  ContactURI contact = m.GetTopContactURI();
  EXPECT_EQ(contact.GetDisplayName(), "\"Quoted string \\\"\\\"\"");
  EXPECT_EQ(contact.GetURI().AsString(), "sip:jdrosen@example.com");
  std::string v;
  EXPECT_TRUE(contact.GetParameter("newparam", v));
  EXPECT_EQ(v, "newvalue");
  EXPECT_TRUE(contact.GetParameter("q", v));
  EXPECT_EQ(v, "0.33");
  EXPECT_TRUE(contact.GetParameter("secondparam", v));

  From from;
  ASSERT_TRUE(m.GetFrom(from));
  EXPECT_EQ(from.GetDisplayName(), "\"J Rosenberg \\\\\\\"\"");
  EXPECT_EQ(m.GetFromTag(), "98asjd8");
  EXPECT_EQ(m.GetToTag(), "1918181833n");
  EXPECT_EQ(m.GetToURI().AsString(), "sip:vivekg@chair-dnrc.example.com");
  EXPECT_EQ(m.GetCSeqNumber(), 9u);
  EXPECT_EQ(m.GetCSeqMethod(), "INVITE");
  MaxForwards mf;
  ASSERT_TRUE(m.GetMaxForwards(mf));
  EXPECT_EQ(mf.AsInt64(), 68);

  RouteList routes;
  ASSERT_TRUE(m.GetRouteList(routes));
  ASSERT_EQ(routes.GetSize(), 1u);
  RouteURI route;
  ASSERT_TRUE(routes.GetAt(0)->GetRouteURI(route, 0));
  EXPECT_TRUE(route.IsLooseRouting());
  EXPECT_EQ(route.GetURI().GetHost(), "services.example.com");
}

TEST(RFC4475Headers, RegisterWithUnknownAuthorizationScheme) {
  std::string bytes = TortureBytes("regaut01");
  ASSERT_FALSE(bytes.empty());
  SIPMessage m(bytes);
  Authorization auth;
  ASSERT_TRUE(m.GetAuthorization(auth));
  EXPECT_EQ(auth.GetScheme(), "NoOneKnowsThisScheme");
  std::string v;
  EXPECT_TRUE(auth.GetParameter("opaque-data", v));
  EXPECT_EQ(v, "here");
  EXPECT_NE(m.AsString().find("Authorization: NoOneKnowsThisScheme opaque-data=here\r\n"), std::string::npos);
}
