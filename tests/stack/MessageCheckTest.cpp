// The stack's check of received messages: what it answers, what it drops,
// and that the messages a tolerant parser must accept pass it.
#include "stack/SIPMessageCheck.h"

#include "stack/StackTestSupport.h"
#include "support/Torture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace stacktest {
namespace {

using SIP::SIPMessageCheck;

// The check as the stack makes it: all headers parsed, the top Via of a
// request stamped with its source.
SIPMessageCheck Check(const std::string &text) {
  SIPParser::SIPMessage message(text);
  message.ParseAllHeaders();
  if (message.IsRequest()) message.SetViaReceivedFromSource();
  return SIPMessageCheck::Received(message);
}

TEST(MessageCheck, AnswersOrDropsTheTortureMessagesItCannotHandle) {
  const struct {
    const char *name;
    SIPMessageCheck::Action action;
    std::uint16_t code;
  } cases[] = {
      {"badvers", SIPMessageCheck::Answer, 505},     // SIP/7.0
      {"scalar02", SIPMessageCheck::Answer, 400},    // CSeq above 2^31-1
      {"mismatch01", SIPMessageCheck::Answer, 400},  // OPTIONS with CSeq INVITE
      {"mismatch02", SIPMessageCheck::Answer, 400},  // NEWMETHOD with CSeq INVITE
      {"badinv01", SIPMessageCheck::Answer, 400},    // Via hops without a host
      {"lwsruri", SIPMessageCheck::Answer, 400},     // a blank inside the request URI
      {"scalarlg", SIPMessageCheck::Drop, 0},        // a response with CSeq above 2^31-1
      {"bigcode", SIPMessageCheck::Drop, 0},         // status 4294967301
      {"insuf", SIPMessageCheck::Drop, 0},           // no Call-ID, From or To: nothing to answer with
  };
  for (const auto &c : cases) {
    const std::string bytes = testsupport::TortureBytes(c.name);
    ASSERT_FALSE(bytes.empty()) << c.name;
    const SIPMessageCheck check = Check(bytes);
    EXPECT_EQ(check.action, c.action) << c.name;
    EXPECT_EQ(check.code, c.code) << c.name;
  }
}

TEST(MessageCheck, PassesWhatATolerantParserMustAccept) {
  const std::set<std::string> accepted = {"badbranch", "unkscm",   "novelsc",  "unksm2",   "bext01",
                                          "invut",     "regaut01", "bcast",    "zeromf",   "cparam01",
                                          "cparam02",  "regescrt", "sdp01",    "inv2543",  "lwsstart",
                                          "trws",      "ltgtruri", "escruri",  "baddate",  "regbadct",
                                          "badaspec",  "baddn"};
  int checked = 0;
  for (const auto &t : testsupport::LoadTortures()) {
    if (t.expectation != "valid" && accepted.count(t.name) == 0) continue;
    const SIPMessageCheck check = Check(t.bytes);
    EXPECT_EQ(check.action, SIPMessageCheck::Pass) << t.name << ": " << check.reason;
    ++checked;
  }
  EXPECT_GE(checked, 35);
}

// The messages the parser once read against the grammar: what the stack
// makes of each as the parser reads it now.
TEST(MessageCheck, AnswersTheGrammarFindingsAsTheyReadNow) {
  const struct {
    const char *file;
    SIPMessageCheck::Action action;
    std::uint16_t code;
  } cases[] = {
      {"F1a-ws-only-fold.sip", SIPMessageCheck::Pass, 0},            // To and From stay headers
      {"F1b-ws-only-fold-accepted.sip", SIPMessageCheck::Pass, 0},
      {"F2-crlf-body.sip", SIPMessageCheck::Pass, 0},                // a body of CRLF
      {"F3-cseq-11-digits.sip", SIPMessageCheck::Pass, 0},           // CSeq 1
      {"F4-cseq-method-case.sip", SIPMessageCheck::Answer, 400},     // "invite" is not INVITE
      {"F5-via-port-65541.sip", SIPMessageCheck::Answer, 400},       // a hop with no port it could use
      {"F5b-via-port-99999.sip", SIPMessageCheck::Answer, 400},
      {"F5c-via-rport-65541.sip", SIPMessageCheck::Pass, 0},         // the source port replaces it
      {"F6-via-v6-sws-colon.sip", SIPMessageCheck::Pass, 0},
  };
  for (const auto &c : cases) {
    const std::string bytes =
        testsupport::ReadBinaryFile(std::string(TALLIX_TESTDATA) + "/parser-findings/" + c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    const SIPMessageCheck check = Check(bytes);
    EXPECT_EQ(check.action, c.action) << c.file << ": " << check.reason;
    EXPECT_EQ(check.code, c.code) << c.file;
  }
}

// Via hops below the message's own top Via: one line each, or all of them
// in one comma list.
std::string WithHops(const std::string &text, int hops, bool oneLine = false) {
  std::string lines;
  for (int i = 0; i < hops; ++i) {
    const std::string hop =
        "SIP/2.0/UDP 10.0.0." + std::to_string(i % 250 + 1) + ";branch=z9hG4bKhop" + std::to_string(i);
    lines += oneLine ? (i == 0 ? "Via: " : ", ") + hop : "Via: " + hop + "\r\n";
  }
  if (oneLine && hops > 0) lines += "\r\n";
  const std::size_t at = text.find("\r\nFrom:") + 2;
  return text.substr(0, at) + lines + text.substr(at);
}

TEST(MessageCheck, ReadsVersionsCSeqsMethodsAndStatusCodes) {
  const std::string options = Request("OPTIONS", "sip:bob@127.0.0.1", 5080, "z9hG4bKmc", "mc@t", 7);
  const std::string ok = Response(options, 200, "mc");
  const std::size_t most = SIPMessageCheck::MaxViaHops;
  const struct {
    std::string text;
    SIPMessageCheck::Action action;
    std::uint16_t code;
  } cases[] = {
      {options, SIPMessageCheck::Pass, 0},
      {Replaced(options, "OPTIONS sip:bob@127.0.0.1 SIP/2.0", "OPTIONS sip:bob@127.0.0.1 sip/2.0"),
       SIPMessageCheck::Pass, 0},
      {Replaced(options, "SIP/2.0\r\n", "SIP/2.1\r\n"), SIPMessageCheck::Answer, 505},
      {Replaced(options, "SIP/2.0\r\n", "SIP/3.0\r\n"), SIPMessageCheck::Answer, 505},
      {Replaced(options, "SIP/2.0\r\n", "SIP/2\r\n"), SIPMessageCheck::Answer, 400},
      {Replaced(options, "SIP/2.0\r\n", "HTTP/1.1\r\n"), SIPMessageCheck::Answer, 400},
      {Replaced(options, "CSeq: 7 OPTIONS", "CSeq: 2147483647 OPTIONS"), SIPMessageCheck::Pass, 0},
      {Replaced(options, "CSeq: 7 OPTIONS", "CSeq: 00000000007 OPTIONS"), SIPMessageCheck::Pass, 0},
      {Replaced(options, "CSeq: 7 OPTIONS", "CSeq: 2147483648 OPTIONS"), SIPMessageCheck::Answer, 400},
      {Replaced(options, "CSeq: 7 OPTIONS", "CSeq: 4294967296 OPTIONS"), SIPMessageCheck::Answer, 400},
      {Replaced(options, "CSeq: 7 OPTIONS", "CSeq: -7 OPTIONS"), SIPMessageCheck::Answer, 400},
      {Replaced(options, "CSeq: 7 OPTIONS", "CSeq: 7 INVITE"), SIPMessageCheck::Answer, 400},
      {Replaced(options, "CSeq: 7 OPTIONS", "CSeq: 7 options"), SIPMessageCheck::Answer, 400},
      // An INVITE in other letters would be filed and answered under different kinds.
      {Replaced(Replaced(options, "OPTIONS sip", "invite sip"), "CSeq: 7 OPTIONS", "CSeq: 7 invite"),
       SIPMessageCheck::Answer, 400},
      {Replaced(Replaced(options, "OPTIONS sip", "ACK sip"), "CSeq: 7 OPTIONS", "CSeq: 7 INVITE"),
       SIPMessageCheck::Drop, 0},  // an ACK is never answered
      {Replaced(options, "From: <sip:alice@127.0.0.1>;tag=from1\r\n", ""), SIPMessageCheck::Drop, 0},
      {Replaced(options, "To: <sip:bob@127.0.0.1>\r\n", ""), SIPMessageCheck::Drop, 0},
      {Replaced(options, "Via: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKmc\r\n",
                "Via: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKmc, SIP/2.0/UDP\r\n"),
       SIPMessageCheck::Answer, 400},
      {ok, SIPMessageCheck::Pass, 0},
      {Replaced(ok, "SIP/2.0 200 OK", "SIP/2.0 100 Trying"), SIPMessageCheck::Pass, 0},
      {Replaced(ok, "SIP/2.0 200 OK", "SIP/2.0 699 Odd"), SIPMessageCheck::Pass, 0},
      {Replaced(ok, "SIP/2.0 200 OK", "SIP/2.0 99 Low"), SIPMessageCheck::Drop, 0},
      {Replaced(ok, "SIP/2.0 200 OK", "SIP/2.0 700 High"), SIPMessageCheck::Drop, 0},
      {Replaced(ok, "SIP/2.0 200 OK", "SIP/2.0 65736 Wraps"), SIPMessageCheck::Drop, 0},
      {Replaced(ok, "SIP/2.0 200 OK", "SIP/7.0 200 OK"), SIPMessageCheck::Drop, 0},
      {Replaced(ok, "CSeq: 7 OPTIONS", "CSeq: 2147483648 OPTIONS"), SIPMessageCheck::Drop, 0},
      // Via hops, the message's own top Via counted.
      {WithHops(options, int(most) - 1), SIPMessageCheck::Pass, 0},
      {WithHops(options, int(most)), SIPMessageCheck::Drop, 0},
      {WithHops(options, int(most), true), SIPMessageCheck::Drop, 0},
      {WithHops(Replaced(Replaced(options, "OPTIONS sip", "ACK sip"), "CSeq: 7 OPTIONS", "CSeq: 7 ACK"), int(most)),
       SIPMessageCheck::Drop, 0},
      {WithHops(ok, int(most) - 1), SIPMessageCheck::Pass, 0},
      {WithHops(ok, int(most)), SIPMessageCheck::Drop, 0},
  };
  for (const auto &c : cases) {
    const SIPMessageCheck check = Check(c.text);
    const std::string first = c.text.substr(0, c.text.find("\r\n"));
    EXPECT_EQ(check.action, c.action) << first << " / " << check.reason;
    EXPECT_EQ(check.code, c.code) << first;
  }
}

// A name-address header or entry that cannot be printed so that it reads
// back as written makes the request one answered 400 (an ACK, and any
// response, are dropped).
TEST(MessageCheck, AnswersOrDropsAddressesThatDoNotReadBack) {
  const std::string options = Request("OPTIONS", "sip:bob@127.0.0.1", 5080, "z9hG4bKna", "na@t", 7);
  const std::string ack = Replaced(Replaced(options, "OPTIONS sip", "ACK sip"), "CSeq: 7 OPTIONS", "CSeq: 7 ACK");
  const std::string ok = Response(options, 200, "na");
  const std::string badTo = "To: <;transport=udp>\r\n";  // URI parameters without a URI to print them
  const struct {
    std::string text;
    SIPMessageCheck::Action action;
    std::uint16_t code;
  } cases[] = {
      {Replaced(options, "To: <sip:bob@127.0.0.1>\r\n", badTo), SIPMessageCheck::Answer, 400},
      {Replaced(options, "From: <sip:alice@127.0.0.1>;tag=from1", "From: \"A\" <?x=1>;tag=from1"),
       SIPMessageCheck::Answer, 400},
      {Replaced(options, "Max-Forwards: 70\r\n", "Max-Forwards: 70\r\nContact: <sip:a\"b@127.0.0.1>\r\n"),
       SIPMessageCheck::Answer, 400},
      {Replaced(options, "Max-Forwards: 70\r\n", "Max-Forwards: 70\r\nRecord-Route: <sip:p;lr>, <;lr>\r\n"),
       SIPMessageCheck::Answer, 400},
      {Replaced(options, "Max-Forwards: 70\r\n", "Max-Forwards: 70\r\nRecord-Route: \"p<q\" <sip:p;lr>\r\n"),
       SIPMessageCheck::Pass, 0},
      {Replaced(ack, "To: <sip:bob@127.0.0.1>\r\n", badTo), SIPMessageCheck::Drop, 0},
      {Replaced(ok, "<sip:bob@127.0.0.1>;tag=na", "<;transport=udp>;tag=na"), SIPMessageCheck::Drop, 0},
  };
  for (const auto &c : cases) {
    const SIPMessageCheck check = Check(c.text);
    EXPECT_EQ(check.action, c.action) << c.text << " / " << check.reason;
    EXPECT_EQ(check.code, c.code) << c.text;
  }
}

}  // namespace
}  // namespace stacktest
