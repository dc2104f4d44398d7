/*
 * Exercises TransactionId, a "|"-joined key built from a SIPMessage or parsed back from text. A
 * branch starting with "z9hG4bK" gives Call-ID, branch and method and sets the RFC 3261 flag.
 * Otherwise the From tag and CSeq number are appended when the From tag is present. An optional
 * kind prefix goes first, and "|" and "\" inside a field are escaped with a backslash. Tracing
 * uses a process-wide level and observer, which the trace test resets.
 */
#include "parser/TransactionId.h"

#include "parser/SIPMessage.h"
#include "platform/Trace.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

using namespace SIPParser;

namespace {

// The second Via and the Call-ID are fixed. Passing "" as cseq drops the CSeq header, and the from
// argument can remove the tag.
std::string Request(const std::string &branch, const std::string &cseq = "CSeq: 314159 INVITE\r\n",
                    const std::string &from = "From: Bob <sip:bob@biloxi.com>;tag=1928301774\r\n") {
  return "INVITE sip:alice@atlanta.com SIP/2.0\r\n"
         "Via: SIP/2.0/UDP pc33.atlanta.com;branch=" + branch + "\r\n"
         "Via: SIP/2.0/UDP bigbox3.site3.atlanta.com;branch=z9hG4bK77ef4c2312983.1\r\n"
         "Max-Forwards: 70\r\n"
         "To: Alice <sip:alice@atlanta.com>\r\n" + from +
         "Call-ID: a84b4c76e66710\r\n" + cseq +
         "Content-Length: 0\r\n\r\n";
}

// Without a From tag, a non-3261 key falls back to three fields. Without a CSeq, the method is
// empty and the number is "0". The lowercase "invite" in a response's CSeq comes out as "INVITE".
TEST(TransactionId, FromMessages) {
  struct Case {
    std::string text;
    std::string key;
    bool rfc3261;
  };
  const Case cases[] = {
      {Request("z9hG4bK776asdhds"), "a84b4c76e66710|z9hG4bK776asdhds|INVITE", true},
      {Request("776asdhds"), "a84b4c76e66710|776asdhds|INVITE|1928301774|314159", false},
      {Request("776asdhds", "CSeq: 314159 INVITE\r\n", "From: <sip:bob@biloxi.com>\r\n"),
       "a84b4c76e66710|776asdhds|INVITE", false},
      {Request("b1", ""), "a84b4c76e66710|b1||1928301774|0", false},  // no CSeq: number 0
      {"SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKx\r\nFrom: <sip:a@b>;tag=t\r\n"
       "To: <sip:c@d>;tag=u\r\nCall-ID: c1\r\nCSeq: 1 invite\r\nContent-Length: 0\r\n\r\n",
       "c1|z9hG4bKx|INVITE", true},
  };
  for (const auto &c : cases) {
    SIPMessage msg(c.text);
    TransactionId id(msg);
    EXPECT_EQ(id.AsString(), c.key);
    EXPECT_EQ(id.IsRFC3261(), c.rfc3261) << c.key;
    EXPECT_EQ(id.GetPrefix(), "");
  }
}

TEST(TransactionId, MissingHeadersAreTracedAndLeaveEmptyFields) {
  std::vector<std::pair<int, std::string>> lines;
  // The level lets trace output through, and the observer records each trace's source line and
  // text. Both are cleared before the assertions so no later trace calls the lambda that refers to
  // the local lines.
  plat::Trace::SetLevel(10);
  plat::Trace::SetObserver([&](unsigned, const char *file, int line, const std::string &text) {
    EXPECT_STREQ(file, "TransactionId");
    lines.emplace_back(line, text);
  });
  SIPMessage bare("OPTIONS sip:x@y SIP/2.0\r\nFrom: <sip:a@b>\r\nContent-Length: 0\r\n\r\n");
  TransactionId id(bare);
  plat::Trace::SetObserver(nullptr);
  plat::Trace::SetLevel(0);
  // The message has a From without a tag and none of Call-ID, Via or CSeq, so every field is
  // empty. The expected list has the Call-ID message twice.
  EXPECT_EQ(id.AsString(), "||");
  const std::vector<std::pair<int, std::string>> want = {
      {186, "Parser\tTransactionId::operator=() - No Call-ID present in message"},
      {194, "Parser\tTransactionId::operator=() - No Call-ID present in message"},
      {200, "Parser\tTransactionId::operator=() - No Via present in message"},
      {218, "Parser\tTransactionId::operator=() - No CSeq present in message"},
      {227, "Parser\tTransactionId::operator=() - No CSeq Method present in message"},
      {241, "Parser\tTransactionId::operator=() - No FROM Tag present in message"},
  };
  EXPECT_EQ(lines, want);
}

// Three fields read as Call-ID|branch|method and five add From tag and CSeq. One more field in
// either case is taken as a leading prefix. Parsed text never sets the RFC 3261 flag, and
// operator<< prints the same key as AsString.
TEST(TransactionId, ParsesAndPrintsKeys) {
  struct Case {
    const char *text;
    const char *prefix, *callId, *branch, *method, *fromTag, *cseq;
    const char *printed;
  };
  const Case cases[] = {
      {"c1|z9hG4bK1|INVITE", "", "c1", "z9hG4bK1", "INVITE", "", "", "c1|z9hG4bK1|INVITE"},
      {"NIST|x|z9hG4bKa|BYE", "NIST", "x", "z9hG4bKa", "BYE", "", "", "NIST|x|z9hG4bKa|BYE"},
      {"x|b|BYE|t|5", "", "x", "b", "BYE", "t", "5", "x|b|BYE|t|5"},
      {"ICT|c1|b1|INVITE|t1|1", "ICT", "c1", "b1", "INVITE", "t1", "1", "ICT|c1|b1|INVITE|t1|1"},
      // Empty fields read back where they were printed.
      {"c1||INVITE", "", "c1", "", "INVITE", "", "", "c1||INVITE"},
      {"IST|c1||INVITE", "IST", "c1", "", "INVITE", "", "", "IST|c1||INVITE"},
      {"||", "", "", "", "", "", "", "||"},
      // Any other number of fields changes nothing.
      {"a|b", "", "", "", "", "", "", "||"},
      {"a|b|c|d|e|f|g", "", "", "", "", "", "", "||"},
      {"", "", "", "", "", "", "", "||"},
  };
  for (const auto &c : cases) {
    TransactionId id(c.text);
    EXPECT_EQ(id.GetPrefix(), c.prefix) << c.text;
    EXPECT_EQ(id.GetCallId(), c.callId) << c.text;
    EXPECT_EQ(id.GetBranch(), c.branch) << c.text;
    EXPECT_EQ(id.GetMethod(), c.method) << c.text;
    EXPECT_EQ(id.GetFromTag(), c.fromTag) << c.text;
    EXPECT_EQ(id.GetCSeq(), c.cseq) << c.text;
    EXPECT_FALSE(id.IsRFC3261()) << c.text;
    std::ostringstream os;
    os << id;
    EXPECT_EQ(os.str(), c.printed);
  }
}

// Every kind's key, taken from a message and prefixed, reads back into the
// same identifier; a key of the RFC 3261 kind keeps its flag on re-parse.
TEST(TransactionId, KindKeysRoundTrip) {
  for (const char *branch : {"z9hG4bK776asdhds", "776asdhds", ""}) {
    SIPMessage msg(Request(branch));
    for (const char *kind : {"ICT", "IST", "NICT", "NIST"}) {
      TransactionId id(msg);
      const std::string plain = id.AsString();
      id.SetPrefix(kind);
      const std::string key = id.AsString();
      EXPECT_EQ(key, std::string(kind) + "|" + plain);

      TransactionId back(key);
      EXPECT_EQ(back.AsString(), key);
      EXPECT_EQ(back.GetCallId(), id.GetCallId());
      EXPECT_EQ(back.GetBranch(), id.GetBranch());
      EXPECT_EQ(back.GetMethod(), id.GetMethod());
      EXPECT_EQ(back.GetPrefix(), kind);

      // reparsed starts as a copy of id and carries its flag, which Parse leaves alone. A fresh
      // parse of text, as at 717, reads false.
      TransactionId reparsed(id);
      reparsed.Parse(key);
      EXPECT_EQ(reparsed.IsRFC3261(), id.IsRFC3261());
      EXPECT_EQ(reparsed.AsString(), key);
    }
  }
}

}  // namespace

namespace {

// Bars and backslashes in any field, from a peer that writes them where the
// grammar does not allow them: the key keeps every field apart, and reads
// back into the fields it was made of, with or without a kind prefix.
TEST(TransactionId, FieldsHoldingBarsOrBackslashesReadBackIntoTheirFields) {
  struct Case {
    std::string callId, branch, method, fromTag;
    const char *key;
  };
  const Case cases[] = {
      {"a|b", "z9hG4bK1", "OPTIONS", "t", "a\\|b|z9hG4bK1|OPTIONS"},
      {"a|b|c|d@127.0.0.1", "z9hG4bK1", "OPTIONS", "t", "a\\|b\\|c\\|d@127.0.0.1|z9hG4bK1|OPTIONS"},
      {"a|b|c|d|e", "z9hG4bK1", "OPTIONS", "t", "a\\|b\\|c\\|d\\|e|z9hG4bK1|OPTIONS"},
      {"|", "z9hG4bK1", "OPTIONS", "t", "\\||z9hG4bK1|OPTIONS"},
      {"c\\", "z9hG4bK1", "OPTIONS", "t", "c\\\\|z9hG4bK1|OPTIONS"},
      {"c\\|", "z9hG4bK1", "OPTIONS", "t", "c\\\\\\||z9hG4bK1|OPTIONS"},
      {"c1", "z9hG4bK|1", "OPTIONS", "t", "c1|z9hG4bK\\|1|OPTIONS"},
      {"c1", "z9hG4bK1", "OP|TIONS", "t", "c1|z9hG4bK1|OP\\|TIONS"},
      // Without the RFC 3261 mark one bar was enough to lose every field.
      {"a|b", "old", "OPTIONS", "t", "a\\|b|old|OPTIONS|t|7"},
      {"c1", "old|x", "OPTIONS", "t", "c1|old\\|x|OPTIONS|t|7"},
      {"c1", "old", "OPTIONS", "t|1", "c1|old|OPTIONS|t\\|1|7"},
      {"c1", "old", "OPTIONS", "t\\", "c1|old|OPTIONS|t\\\\|7"},
  };
  for (const auto &c : cases) {
    const std::string text = "OPTIONS sip:x@127.0.0.1 SIP/2.0\r\n"
                             "Via: SIP/2.0/UDP 127.0.0.1:5080;branch=" + c.branch + "\r\n"
                             "From: <sip:a@127.0.0.1>;tag=" + c.fromTag + "\r\n"
                             "To: <sip:b@127.0.0.1>\r\n"
                             "Call-ID: " + c.callId + "\r\n"
                             "CSeq: 7 " + c.method + "\r\n"
                             "Content-Length: 0\r\n\r\n";
    // The braces make this an object built from a temporary SIPMessage. With parentheses the line
    // would declare a function.
    const TransactionId id{SIPMessage(text)};
    ASSERT_EQ(id.GetCallId(), c.callId) << c.key;
    ASSERT_EQ(id.GetBranch(), c.branch) << c.key;
    EXPECT_EQ(id.AsString(), c.key);
    for (const char *prefix : {"", "NIST"}) {
      TransactionId prefixed(id);
      prefixed.SetPrefix(prefix);
      const TransactionId back(prefixed.AsString());
      EXPECT_EQ(back.GetPrefix(), prefix) << c.key;
      EXPECT_EQ(back.GetCallId(), c.callId) << c.key;
      EXPECT_EQ(back.GetBranch(), c.branch) << c.key;
      EXPECT_EQ(back.GetMethod(), c.method) << c.key;
      // Only keys without the RFC 3261 mark carry the From tag and CSeq number, so only those are
      // compared.
      if (!id.IsRFC3261()) {
        EXPECT_EQ(back.GetFromTag(), c.fromTag) << c.key;
        EXPECT_EQ(back.GetCSeq(), "7") << c.key;
      }
      EXPECT_EQ(back.AsString(), prefixed.AsString());
    }
  }
  // A backslash at the very end of a text stands for itself.
  const TransactionId trailing("c|b|M\\");
  EXPECT_EQ(trailing.GetMethod(), "M\\");
}

}  // namespace
