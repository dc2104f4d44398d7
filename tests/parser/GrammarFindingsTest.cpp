// Messages the parser once read against RFC 3261's grammar
// (testdata/parser-findings), each with the reading it must give, read as
// received and as the datagram reader cleans it; and the same rules on
// smaller texts: a line of only blanks continues a header where an empty
// line ends the header section, and a body of line ends counted by
// Content-Length is a body.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "parser/Headers.h"
#include "parser/SIPMessage.h"
#include "parser/SIPText.h"
#include "support/Torture.h"

using namespace SIPParser;

namespace {

std::string FindingsDir() { return std::string(TALLIX_TESTDATA) + "/parser-findings/"; }

std::string Note(const SIPMessage& m) {
  std::string value;
  return m.GetHeaderValue("X-Note", value) ? value : std::string("(none)");
}

}  // namespace

TEST(GrammarFindings, EachMessageGivesItsReading) {
  const struct {
    const char* file;
    const char* note;  // the X-Note value
    const char* body;
    std::uint32_t cseq;
    const char* cseqMethod;
    const char* viaAddress;
    unsigned viaPort;
    unsigned rport;
    const char* via;  // the top Via as printed
  } cases[] = {
      // A line of a tab, or of a blank, continues X-Note: To, From, Call-ID
      // and CSeq stay headers.
      {"F1a-ws-only-fold.sip", "a", "", 1, "OPTIONS", "h.example.com", 0, 0,
       "Via: SIP/2.0/UDP h.example.com;branch=z9hG4bK1"},
      {"F1b-ws-only-fold-accepted.sip", "hi", "", 1, "OPTIONS", "h.example.com", 0, 0,
       "Via: SIP/2.0/UDP h.example.com;branch=z9hG4bK1"},
      // Two bytes of CRLF counted by Content-Length: the body.
      {"F2-crlf-body.sip", "(none)", "\r\n", 1, "OPTIONS", "h.example.com", 0, 0,
       "Via: SIP/2.0/UDP h.example.com;branch=z9hG4bK1"},
      // Leading zeros: "00000000001" is 1.
      {"F3-cseq-11-digits.sip", "(none)", "", 1, "OPTIONS", "h.example.com", 0, 0,
       "Via: SIP/2.0/UDP h.example.com;branch=z9hG4bK1"},
      // The method as written, which is not the request's.
      {"F4-cseq-method-case.sip", "(none)", "", 1, "invite", "h.example.com", 0, 0,
       "Via: SIP/2.0/UDP h.example.com;branch=z9hG4bK1"},
      // A port beyond 65535: no address and no port (never port 5 or 34463),
      // printed as it came.
      {"F5-via-port-65541.sip", "(none)", "", 1, "OPTIONS", "", 0, 0,
       "Via: SIP/2.0/UDP h.example.com:65541;branch=z9hG4bK1"},
      {"F5b-via-port-99999.sip", "(none)", "", 314159, "INVITE", "", 0, 0,
       "Via: SIP/2.0/UDP pc.example.com:99999;branch=z9hG4bK1"},
      // An rport beyond 65535 is no port either; the text stays.
      {"F5c-via-rport-65541.sip", "(none)", "", 314159, "INVITE", "pc.example.com", 0, 0,
       "Via: SIP/2.0/UDP pc.example.com;rport=65541;branch=z9hG4bK1"},
      // Blanks before the colon of an IPv6 reference's port.
      {"F6-via-v6-sws-colon.sip", "(none)", "", 1, "OPTIONS", "[2001:db8::9]", 5070, 0,
       "Via: SIP/2.0/UDP [2001:db8::9]:5070;branch=z9hG4bK1"},
  };
  for (const auto& c : cases) {
    const std::string bytes = testsupport::ReadBinaryFile(FindingsDir() + c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    for (const std::string& text : {bytes, NormalizeMessageText(bytes)}) {
      const SIPMessage m(text);
      const std::string printed = m.AsString();
      const SIPMessage again(printed);
      for (const SIPMessage* read : {&m, &again}) {
        SCOPED_TRACE(std::string(c.file) + (read == &m ? "" : " (read again)") + "\n" + printed);
        EXPECT_TRUE(read->IsValid());
        EXPECT_FALSE(read->HasRepeatedHeaders());
        EXPECT_EQ(read->GetToURI().GetHost(), "example.com");
        EXPECT_FALSE(read->GetFromTag().empty());
        EXPECT_FALSE(read->GetCallIdText().empty());
        EXPECT_EQ(Note(*read), c.note);
        EXPECT_EQ(read->GetBody(), c.body);
        EXPECT_EQ(read->GetCSeqNumber(), c.cseq);
        EXPECT_EQ(read->GetCSeqMethod(), c.cseqMethod);
        Via top;
        ASSERT_TRUE(read->GetViaAt(0, top));
        EXPECT_EQ(top.GetAddress(), c.viaAddress);
        EXPECT_EQ(top.GetPort(), c.viaPort);
        EXPECT_EQ(top.GetRPort(), c.rport);
        EXPECT_EQ(top.IsReadable(), !std::string(c.viaAddress).empty());
        EXPECT_EQ(top.AsString(), c.via);
        EXPECT_EQ(read->AsString(), printed);
      }
    }
  }

  // Every text of the folder, so that a message added later is read too.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(FindingsDir())) {
    ++files;
    bool listed = false;
    for (const auto& c : cases) listed |= entry.path().filename() == c.file;
    EXPECT_TRUE(listed) << entry.path().filename() << " has no reading in the table";
  }
  EXPECT_EQ(files, std::size(cases));
}

// The stack stamps the port a request came from over an rport it cannot
// use, and answers a request whose hop it refused to that source.
TEST(GrammarFindings, SourceStampsReplaceRefusedPorts) {
  for (const char* file : {"F5-via-port-65541.sip", "F5c-via-rport-65541.sip"}) {
    SIPMessage m(NormalizeMessageText(testsupport::ReadBinaryFile(FindingsDir() + file)));
    m.SetInternalHeader("RCVADDR", "192.0.2.7");
    m.SetInternalHeader("RCVPORT", "5071");
    ASSERT_TRUE(m.SetViaReceivedFromSource()) << file;
    SIPMessage again(m.AsString());
    Via top;
    ASSERT_TRUE(again.GetViaAt(0, top)) << file;
    EXPECT_EQ(top.GetRPort(), 5071) << file;
    EXPECT_EQ(top.GetReceiveAddress(), "192.0.2.7") << file;
    SIPMessage response;
    ASSERT_TRUE(m.CreateResponse(response, 400)) << file;
    Via answered;
    ASSERT_TRUE(response.GetViaAt(0, answered)) << file;
    EXPECT_EQ(answered.GetRPort(), 5071) << file;
    EXPECT_EQ(answered.AsString(), top.AsString()) << file;
  }
}

// Only an empty line ends the header section; a line of spaces and tabs
// continues the line above it, whichever line ends the text uses.
TEST(GrammarFindings, BlankLinesContinueHeaders) {
  const std::string start = "OPTIONS sip:b@h SIP/2.0";
  const std::string rest = "Call-ID: c|CSeq: 1 OPTIONS|To: <sip:b@h>|";
  const struct {
    const char* lines;  // "|" stands for the line end
    const char* note;
    const char* to;
    const char* body;
  } cases[] = {
      {"X-Note: a| |", "a", "sip:b@h", ""},
      {"X-Note: a|\t \t|", "a", "sip:b@h", ""},
      {"X-Note: a| | b|", "a b", "sip:b@h", ""},
      {"X-Note: a|\t|  \t|", "a", "sip:b@h", ""},
      // An empty line still ends the header section.
      {"X-Note: a||", "a", "sip:", "Call-ID: c"},
  };
  for (const char* end : {"\r\n", "\n"}) {
    for (const auto& c : cases) {
      std::string text = start + "|" + c.lines + rest + "|";
      std::string expanded;
      for (char ch : text) expanded += ch == '|' ? std::string(end) : std::string(1, ch);
      for (const std::string& read : {expanded, NormalizeMessageText(expanded)}) {
        SIPMessage m(read);
        SCOPED_TRACE(read);
        EXPECT_EQ(Note(m), c.note);
        EXPECT_EQ(m.GetToURI().AsString(false), c.to);
        EXPECT_EQ(m.GetBody().substr(0, 10), c.body);
      }
      std::vector<std::string> lines;
      UnfoldHeaderLines(expanded, lines);
      ASSERT_GE(lines.size(), 2u) << expanded;
      EXPECT_EQ(lines[1], std::string("X-Note: ") + c.note) << expanded;
    }
  }
}

// A body of white space only is kept when Content-Length counts it, and
// still dropped (with the line ends after the header section) when nothing
// counts it.
TEST(GrammarFindings, BodiesOfWhiteSpace) {
  const std::string head = "OPTIONS sip:b@h SIP/2.0\r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\n";
  const struct {
    std::string lengthLine;
    std::string body;
    bool valid;
    std::string read;  // the body read
  } cases[] = {
      {"Content-Length: 2\r\n", "\r\n", true, "\r\n"},
      {"l: 4\r\n", "\r\n\r\n", true, "\r\n\r\n"},
      {"content-length : 3\r\n", " \t ", true, " \t "},
      {"Content-Length: 0\r\n", "\r\n\r\n", true, ""},
      {"Content-Length: 3\r\n", "\r\n", false, "\r\n"},  // promises more than it holds
      {"", "\r\n\r\n", true, ""},
      {"", "  \r\n", true, ""},
  };
  for (const auto& c : cases) {
    SIPMessage m(NormalizeMessageText(head + c.lengthLine + "\r\n" + c.body));
    EXPECT_EQ(m.IsValid(), c.valid) << c.lengthLine;
    EXPECT_EQ(m.GetBody(), c.read) << c.lengthLine;
    if (!c.valid) continue;
    SIPMessage again(m.AsString());
    EXPECT_EQ(again.GetBody(), c.read) << c.lengthLine;
    EXPECT_TRUE(again.IsValid()) << c.lengthLine;
  }
}
