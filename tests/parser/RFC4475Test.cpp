// The RFC 4475 torture messages: every message reads without a crash, and
// every valid one keeps its header lines and body through read and print.
#include <gtest/gtest.h>

#include <map>

#include "parser/HeaderNames.h"
#include "parser/MimeHeader.h"
#include "parser/SIPMessage.h"
#include "parser/SIPText.h"
#include "platform/Strings.h"
#include "support/Torture.h"

using namespace SIPParser;

namespace {

using testsupport::LoadTortures;

// The lower-case names of the header lines of a text, folds joined, compact
// forms expanded; a Via line counts once per comma-separated hop.
std::map<std::string, int> HeaderNames(const std::string &text) {
  std::vector<std::string> lines;
  UnfoldHeaderLines(text, lines);
  std::map<std::string, int> names;
  for (std::size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
    // Split as the message splits a whole line: any token before the colon.
    std::string key = plat::ToLower(MimeHeader(lines[i]).GetName());
    names[key] += 1;
  }
  return names;
}

std::string HeaderSection(const std::string &text) {
  std::size_t end = text.find("\r\n\r\n");
  return end == std::string::npos ? text : text.substr(0, end + 2);
}

// The body a strict framer takes: the bytes after the empty line, cut to the
// Content-Length when there is one.
std::string ExpectedBody(const std::string &bytes) {
  std::size_t end = bytes.find("\r\n\r\n");
  if (end == std::string::npos) return std::string();
  std::string rest = bytes.substr(end + 4);
  SIPMessage m(bytes);
  ContentLength length;
  if (m.GetContentLength(length)) return rest.substr(0, plat::AsUnsigned(plat::Trim(length.GetValue())));
  return rest;
}

}  // namespace

TEST(RFC4475, ManifestIsComplete) {
  auto all = LoadTortures();
  EXPECT_EQ(all.size(), 49u);
  for (const auto &t : all) EXPECT_FALSE(t.bytes.empty()) << t.name;
}

TEST(RFC4475, EveryMessageReadsAndPrintsWithoutHarm) {
  for (const auto &t : LoadTortures()) {
    SCOPED_TRACE(t.name);
    SIPMessage m(NormalizeMessageText(t.bytes));
    std::string printed = m.AsString();
    SIPMessage again(printed);
    // A second reading prints the same text: nothing grows or drifts. (A
    // request line that could not be read prints blank, so a second reading
    // starts at the next line.)
    if (!plat::Trim(m.GetStartLineText()).empty()) {
      EXPECT_EQ(again.AsString(), printed);
    }
    m.IsValid();
    m.GetViaSize();
    m.GetContactSize();
    m.GetTopContactURI();
    m.IsUnregister();
    SIPMessage response;
    m.CreateResponse(response, 400);
    response.AsString();
  }
}

TEST(RFC4475, ValidMessagesKeepHeadersAndBody) {
  for (const auto &t : LoadTortures()) {
    if (t.expectation != "valid") continue;
    SCOPED_TRACE(t.name);
    SIPMessage m(NormalizeMessageText(t.bytes));
    EXPECT_TRUE(m.IsValid());
    EXPECT_EQ(m.GetBody(), ExpectedBody(t.bytes));

    std::string printed = m.AsString();
    auto before = HeaderNames(HeaderSection(t.bytes) + "\r\n");
    auto after = HeaderNames(HeaderSection(printed) + "\r\n");
    before.erase("via");
    after.erase("via");
    EXPECT_EQ(after, before);
    EXPECT_GE(m.GetViaSize(), 1u);

    SIPMessage again(printed);
    EXPECT_TRUE(again.IsValid());
    EXPECT_EQ(again.GetBody(), m.GetBody());
    EXPECT_EQ(again.AsString(), printed);
    EXPECT_EQ(again.GetCallIdText(), m.GetCallIdText());
    EXPECT_EQ(again.GetCSeqMethod(), m.GetCSeqMethod());
    EXPECT_EQ(again.GetViaSize(), m.GetViaSize());
  }
}

TEST(RFC4475, FramingAndOddLines) {
  std::map<std::string, std::string> bytes;
  for (const auto &t : LoadTortures()) bytes[t.name] = t.bytes;

  // Content-Length larger than the body, or negative: not valid.
  EXPECT_FALSE(SIPMessage(NormalizeMessageText(bytes["clerr"])).IsValid());
  EXPECT_FALSE(SIPMessage(NormalizeMessageText(bytes["ncl"])).IsValid());

  // A REGISTER followed by spurious octets: they are dropped.
  SIPMessage dbl(NormalizeMessageText(bytes["dblreq"]));
  EXPECT_TRUE(dbl.IsRegister());
  EXPECT_EQ(dbl.GetBody(), "");
  EXPECT_EQ(dbl.AsString().find("INVITE"), std::string::npos);

  // The binary multipart body is framed by Content-Length alone.
  SIPMessage mpart(NormalizeMessageText(bytes["mpart01"]));
  EXPECT_EQ(mpart.GetBody().size(), 553u);

  // An empty reason phrase.
  SIPMessage noreason(NormalizeMessageText(bytes["noreason"]));
  EXPECT_EQ(noreason.GetStatusCode(), 100);
  StatusLine status;
  ASSERT_TRUE(noreason.GetStatusLine(status));
  EXPECT_EQ(status.GetReasonPhrase(), "");

  // A status code beyond 16 bits never reads as a small one.
  EXPECT_EQ(SIPMessage(NormalizeMessageText(bytes["bigcode"])).GetStatusCode(), 0);

  // Folds, blanks around colons, compact and odd-case names.
  SIPMessage ws(NormalizeMessageText(bytes["wsinv"]));
  EXPECT_EQ(ws.GetCSeqNumber(), 9u);
  EXPECT_EQ(ws.GetCSeqMethod(), "INVITE");
  EXPECT_EQ(ws.GetToTag(), "1918181833n");
  EXPECT_EQ(ws.GetFromTag(), "98asjd8");
  ASSERT_EQ(ws.GetViaSize(), 3u);
  const char *branches[] = {"390skdjuw", "z9hG4bK9ikj8", "z9hG4bK30239"};
  for (std::size_t i = 0; i < 3; ++i) {
    Via via;
    ASSERT_TRUE(ws.GetViaAt(i, via));
    EXPECT_EQ(via.GetBranch(), branches[i]);
  }
  ContactURI contact = ws.GetTopContactURI();
  EXPECT_EQ(contact.GetDisplayName(), "\"Quoted string \\\"\\\"\"");
  EXPECT_EQ(contact.GetURI().AsString(), "sip:jdrosen@example.com");
  std::string param;
  EXPECT_TRUE(contact.GetParameter("newparam", param));
  EXPECT_EQ(param, "newvalue");
  EXPECT_TRUE(contact.GetParameter("q", param));
  EXPECT_EQ(param, "0.33");
  EXPECT_EQ(ws.GetTransactionId().AsString(), "wsinv.ndaksdj@192.0.2.1|390skdjuw|INVITE|98asjd8|9");
  EXPECT_EQ(ws.GetBody().size(), 150u);
  std::string maxForwards;
  EXPECT_TRUE(ws.GetHeaderValue("max-forwards", maxForwards));
  EXPECT_EQ(maxForwards, "0068");
  std::string unusual;
  EXPECT_TRUE(ws.GetHeaderValue("UnknownHeaderWithUnusualValue", unusual));
  EXPECT_EQ(unusual, ";;,,;;,;");
  std::string fangled;
  EXPECT_TRUE(ws.GetHeaderValue("NewFangledHeader", fangled));
  EXPECT_EQ(plat::Trim(fangled), "newfangled value continued newfangled value");
}

TEST(RFC4475, ExtensionHeaderWithoutBlankKeepsItsName) {
  SIPMessage m(testsupport::TortureBytes("intmeth"));
  ASSERT_TRUE(m.IsValid());
  const std::string name = "extensionHeader-!.%*+_`'~";
  const std::string value = "\xef\xbb\xbf\xe5\xa4\xa7\xe5\x81\x9c\xe9\x9b\xbb";
  std::string found;
  EXPECT_TRUE(m.GetHeaderValue(name, found));
  EXPECT_EQ(found, value);
  auto unknown = m.GetUnknownHeaders();
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0].GetName(), name);
  EXPECT_NE(m.AsString().find(name + ": " + value + "\r\n"), std::string::npos) << m.AsString();
  // Any token before the colon is a name, known or not, blank or not.
  SIPMessage other("OPTIONS sip:b@h SIP/2.0\r\nX-Foo:bar\r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\n\r\n");
  EXPECT_TRUE(other.GetHeaderValue("x-foo", found));
  EXPECT_EQ(found, "bar");
}

TEST(RFC4475, UnknownSchemesKeepSchemeAndText) {
  SIPMessage m(testsupport::TortureBytes("unksm2"));
  ASSERT_TRUE(m.IsValid());
  EXPECT_EQ(m.GetToURI().GetScheme(), "isbn");
  EXPECT_EQ(m.GetToURI().AsString(), "isbn:2983792873");
  EXPECT_EQ(m.GetFromURI().AsString(), "http://www.example.com");
  EXPECT_EQ(m.GetTopContactURI().GetURI().AsString(), "name:John_Smith");
  const std::string text = m.AsString();
  EXPECT_NE(text.find("To: isbn:2983792873\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("From:  <http://www.example.com>;tag=3234233\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Contact: <name:John_Smith>\r\n"), std::string::npos) << text;
  SIPMessage response;
  ASSERT_TRUE(m.CreateResponse(response, 400));
  EXPECT_NE(response.AsString().find("To:  <isbn:2983792873>;tag="), std::string::npos) << response.AsString();
}

TEST(RFC4475, RepeatedSingleHeadersAreKeptAndMakeTheMessageInvalid) {
  SIPMessage multi(NormalizeMessageText(testsupport::TortureBytes("multi01")));
  EXPECT_FALSE(multi.IsValid());
  EXPECT_TRUE(multi.HasRepeatedHeaders());
  // The first line of each name is the header; none of the others is lost.
  EXPECT_EQ(multi.GetCallIdText(), "multi01.98asdh@192.0.2.1");
  EXPECT_EQ(multi.GetCSeqNumber(), 5u);
  EXPECT_EQ(multi.GetFromTag(), "3413415");
  const std::string text = multi.AsString();
  for (const char *line : {"Call-ID: multi01.98asdh@192.0.2.1\r\n", "Call-ID: multi01.98asdh@192.0.2.2\r\n",
                           "CSeq: 5 INVITE\r\n", "CSeq: 59 INVITE\r\n", "To: sip:user@example.com\r\n",
                           "To: sip:other@example.net\r\n", "From:  <sip:caller@example.com>;tag=3413415\r\n",
                           "From: sip:caller@example.net;tag=2923420123\r\n", "Max-Forwards: 70\r\n",
                           "Max-Forwards: 5\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " missing from\n" << text;
  // Printing and reading again keeps them in the same order.
  EXPECT_EQ(SIPMessage(text).AsString(), text);

  SIPMessage lengths(NormalizeMessageText(testsupport::TortureBytes("mcl01")));
  EXPECT_FALSE(lengths.IsValid());
  EXPECT_TRUE(lengths.HasRepeatedHeaders());
  const std::string printed = lengths.AsString();
  EXPECT_NE(printed.find("Content-Length: 13\r\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Content-Length: 5\r\n"), std::string::npos) << printed;

  // Other single headers may repeat, and Content-Length may repeat when the
  // count agrees: still valid, still printed.
  const std::string head = "OPTIONS sip:b@h SIP/2.0\r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\n";
  SIPMessage agreeing(head + "Content-Length: 3\r\nSubject: one\r\nl: 003\r\nSubject: two\r\n\r\nabc");
  EXPECT_TRUE(agreeing.IsValid());
  EXPECT_FALSE(agreeing.HasRepeatedHeaders());
  EXPECT_EQ(agreeing.GetBody(), "abc");
  std::string agreed = agreeing.AsString();
  EXPECT_NE(agreed.find("Subject: one\r\n"), std::string::npos) << agreed;
  EXPECT_NE(agreed.find("Subject: two\r\n"), std::string::npos) << agreed;
  EXPECT_NE(agreed.find("Content-Length: 003\r\n"), std::string::npos) << agreed;
  EXPECT_EQ(SIPMessage(agreed).AsString(), agreed);
  // A new body gives one Content-Length again.
  agreeing.SetBody("abcd");
  agreed = agreeing.AsString();
  EXPECT_EQ(agreed.find("Content-Length"), agreed.rfind("Content-Length")) << agreed;
  EXPECT_NE(agreed.find("Content-Length: 4\r\n"), std::string::npos) << agreed;
}
