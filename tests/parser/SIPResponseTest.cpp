/*
 * Exercises SIPMessage's internal headers, response creation and scrambled encoding. Internal
 * headers are name/value pairs kept beside the parsed headers, such as send and receive addresses,
 * and AsString never prints them. CreateResponse fills a separate message from a parsed request.
 * On the first response that needs one, it writes a generated To tag back into the request. The
 * scramble keys are process-wide state set through SetMessageScrambleKeys, so the last test puts
 * the defaults back for whatever runs after it.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "parser/SIPMessage.h"
#include "parser/Scramble.h"

using namespace SIPParser;

namespace {

// The To header has no tag, so CreateResponse has to make one. Two Via headers let the expected
// output check that Via order is kept. Contact is present so the expected response text can show
// that it is not copied.
const char kRequest[] =
    "INVITE sip:bob@pbx SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 10.0.0.1:5062;branch=z9hG4bK1\r\n"
    "Via: SIP/2.0/UDP 10.0.0.2;branch=z9hG4bK2\r\n"
    "From: <sip:alice@pbx>;tag=f1\r\n"
    "To: <sip:bob@pbx>\r\n"
    "Call-ID: call-1\r\n"
    "CSeq: 7 INVITE\r\n"
    "Contact: <sip:alice@10.0.0.1:5062>\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

// Checks the shape of a generated To tag. The cast to unsigned char keeps std::isxdigit defined
// for bytes above 0x7f.
bool IsHex32(const std::string &s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

// Name matching differs by call. GetInternalHeader and GetInternalHeaderAt match without regard to
// case. RemoveInternalHeader and GetInternalHeaderExact need the exact case.
TEST(InternalHeaders, LookupReplaceRemove) {
  SIPMessage m(kRequest);
  m.AddInternalHeader("RCVADDR", "127.0.0.1");
  EXPECT_EQ(m.GetInternalHeader("rcvaddr"), "127.0.0.1");
  SIPHeader out;
  // A lowercase name misses the header stored as "RCVADDR", so nothing is removed and the header
  // is still there for the next two lookups.
  EXPECT_FALSE(m.RemoveInternalHeader("rcvaddr", out));
  EXPECT_TRUE(m.GetInternalHeaderAt("rcvaddr", out));
  EXPECT_FALSE(m.GetInternalHeaderExact("rcvaddr", out));
  EXPECT_TRUE(m.RemoveInternalHeader("RCVADDR", out));
  EXPECT_EQ(out.GetValue(), "127.0.0.1");
  EXPECT_FALSE(m.HasInternalHeader("RCVADDR"));

  // Set replaces any header of that name, so two calls leave one header holding the second value.
  m.SetInternalHeader("TRN-ID", "a|b|INVITE");
  m.SetInternalHeader("TRN-ID", "c|d|BYE");
  EXPECT_EQ(m.GetInternalHeaders().size(), 1u);
  EXPECT_EQ(m.GetInternalHeader("TRN-ID"), "c|d|BYE");
  // Add appends even when the name already exists. The index counts occurrences from 0, so 1 is
  // the second "X", and 2 is past the end and yields "".
  m.AddInternalHeader("X", "1");
  m.AddInternalHeader("X", "2");
  EXPECT_EQ(m.GetInternalHeader("X", 1), "2");
  EXPECT_EQ(m.GetInternalHeader("X", 2), "");

  // A port of 0 reads back as 5060, while an empty address reads back empty.
  m.SetInterfacePort(0);
  m.SetInterfaceAddress("");
  m.SetUACoreName("");
  EXPECT_EQ(m.GetInterfacePort(), 5060);
  EXPECT_EQ(m.GetInterfaceAddress(), "");
  m.SetInterfacePort(5070);
  m.SetInterfaceAddress("10.0.0.1");
  m.SetUACoreName("Call");
  EXPECT_EQ(m.GetInterfacePort(), 5070);
  EXPECT_EQ(m.GetInterfaceAddress(), "10.0.0.1");
  EXPECT_EQ(m.GetUACoreName(), "Call");

  m.ClearInternalHeaders();
  EXPECT_TRUE(m.GetInternalHeaders().empty());
}

// SetSendAddress splits a URI into three internal headers. A missing port becomes "5060" and a
// missing transport becomes "udp".
TEST(InternalHeaders, SendAddressAndScrambleMark) {
  struct Case {
    const char *uri;
    const char *addr, *port, *proto;
  } cases[] = {
      {"sip:bob@pbx", "pbx", "5060", "udp"},
      {"sip:bob@pbx:5070;transport=tcp", "pbx", "5070", "tcp"},
  };
  for (const auto &c : cases) {
    SIPMessage m;
    EXPECT_TRUE(m.SetSendAddress(SIPURI(c.uri)));
    EXPECT_EQ(m.GetInternalHeader("SENDADDR"), c.addr);
    EXPECT_EQ(m.GetInternalHeader("SENDPORT"), c.port);
    EXPECT_EQ(m.GetInternalHeader("SENDPROTO"), c.proto);
  }

  // A XORHASH header holding "FALSE" does not count as the mark. SetXORHash(false) leaves that
  // header as it is.
  SIPMessage m;
  m.SetInternalHeader("XORHASH", "FALSE");
  m.SetXORHash(false);
  EXPECT_EQ(m.GetInternalHeader("XORHASH"), "FALSE");
  EXPECT_FALSE(m.HasXORHash());
  SIPMessage plain;
  // Setting the mark twice still leaves one header, and clearing it removes that header
  // altogether.
  plain.SetXORHash(true);
  plain.SetXORHash(true);
  EXPECT_TRUE(plain.HasXORHash());
  EXPECT_EQ(plain.GetInternalHeaders().size(), 1u);
  plain.SetXORHash(false);
  EXPECT_FALSE(plain.HasXORHash());
  EXPECT_TRUE(plain.GetInternalHeaders().empty());
}

// Traces how tags are handed out across responses to one request. 100 gets no tag and the default
// reason phrase. 180 gets a fresh tag that is also written into the request's To. The later 200
// reuses that tag.
TEST(CreateResponse, CopiesWhatRfc3261Asks) {
  SIPMessage request(kRequest);
  request.SetInternalHeader("RCVADDR", "10.0.0.1");

  SIPMessage trying;
  ASSERT_TRUE(request.CreateResponse(trying, 100));
  EXPECT_EQ(trying.GetToTag(), "");
  EXPECT_EQ(trying.GetStartLineText(), "SIP/2.0 100 Trying");

  SIPMessage ringing;
  ASSERT_TRUE(request.CreateResponse(ringing, 180));
  std::string tag = ringing.GetToTag();
  EXPECT_TRUE(IsHex32(tag)) << tag;
  EXPECT_EQ(request.GetToTag(), tag);  // the request's To now carries it

  SIPMessage ok;
  ASSERT_TRUE(request.CreateResponse(ok, 200, "Fine"));
  EXPECT_EQ(ok.GetToTag(), tag);
  // Only From, To, every Via in order, CSeq, Call-ID and Content-Length are copied, in this order.
  // Contact and the RCVADDR internal header do not appear. From and To print with two blanks after
  // the colon.
  EXPECT_EQ(ok.AsString(),
            "SIP/2.0 200 Fine\r\n"
            "From:  <sip:alice@pbx>;tag=f1\r\n"
            "To:  <sip:bob@pbx>;tag=" + tag + "\r\n"
            "Via: SIP/2.0/UDP 10.0.0.1:5062;branch=z9hG4bK1\r\n"
            "Via: SIP/2.0/UDP 10.0.0.2;branch=z9hG4bK2\r\n"
            "CSeq: 7 INVITE\r\n"
            "Call-ID: call-1\r\n"
            "Content-Length: 0\r\n"
            "\r\n");
  EXPECT_FALSE(ok.HasXORHash());

  // This To already carries a tag and there are two Record-Route headers. The response keeps the
  // existing tag without adding a second one, and it copies both Record-Routes in order. The XOR
  // mark is carried into the response's internal headers but never printed.
  SIPMessage tagged("INVITE sip:b@h SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKx\r\nFrom: <sip:a@h>;tag=1\r\n"
                    "To: <sip:b@h>;tag=keep\r\nCall-ID: c\r\nCSeq: 1 INVITE\r\n"
                    "Record-Route: <sip:p1;lr>\r\nRecord-Route: <sip:p2;lr>\r\n\r\n");
  tagged.SetXORHash(true);
  SIPMessage answer;
  ASSERT_TRUE(tagged.CreateResponse(answer, 486));
  EXPECT_EQ(answer.GetToTag(), "keep");
  EXPECT_TRUE(answer.HasXORHash());
  std::string text = answer.AsString();
  EXPECT_NE(text.find("SIP/2.0 486 Busy Here\r\n"), std::string::npos);
  EXPECT_NE(text.find("Record-Route: <sip:p1;lr>\r\nRecord-Route: <sip:p2;lr>\r\n"), std::string::npos);
  EXPECT_EQ(text.find("XORHASH"), std::string::npos);
  EXPECT_EQ(text.find("tag=keep;tag"), std::string::npos);

  // A request without Via is refused. The second message lacks Via, From, To and CSeq altogether.
  SIPMessage noVia("BYE sip:b@h SIP/2.0\r\nFrom: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\nCall-ID: c\r\nCSeq: 2 BYE\r\n\r\n");
  SIPMessage refused;
  EXPECT_FALSE(noVia.CreateResponse(refused, 200));
  SIPMessage noTo("BYE sip:b@h SIP/2.0\r\nCall-ID: c\r\n\r\n");
  EXPECT_FALSE(noTo.CreateResponse(refused, 200));
}

// A response shares no state with its request. A copy taken before CreateResponse keeps the
// request's untagged To. Edits to the response's From, To and top Via change neither message.
TEST(CreateResponse, ResponseOwnsItsHeaders) {
  SIPMessage request(kRequest);
  SIPMessage earlier(request);
  SIPMessage ringing;
  ASSERT_TRUE(request.CreateResponse(ringing, 180));
  const std::string tag = ringing.GetToTag();
  EXPECT_TRUE(IsHex32(tag)) << tag;
  EXPECT_EQ(request.GetToTag(), tag) << "later responses to this request reuse the tag";
  EXPECT_EQ(earlier.GetToTag(), "") << "a copy made before the response does not change";

  ringing.SetFromTag("x");
  To to;
  ASSERT_TRUE(ringing.GetTo(to));
  to.SetParameter("tag", "other");
  ringing.SetTo(to);
  ringing.SetTopViaParameter("received", "192.0.2.9");
  EXPECT_EQ(request.GetFromTag(), "f1");
  EXPECT_EQ(earlier.GetFromTag(), "f1");
  EXPECT_EQ(request.GetToTag(), tag);
  // The earlier copy still prints exactly like a fresh parse of the same text.
  EXPECT_EQ(earlier.AsString(), SIPMessage(kRequest).AsString());
  EXPECT_EQ(request.AsString().find("192.0.2.9"), std::string::npos);

  SIPMessage ok;
  ASSERT_TRUE(request.CreateResponse(ok, 200));
  EXPECT_EQ(ok.GetToTag(), tag);
  // The request keeps its own tag, so the 200 gets the original tag rather than the "other"
  // written into the 180.
  EXPECT_EQ(ringing.GetToTag(), "other");
}

namespace {

// The header section of a printed message ends at its first empty line and
// holds no control character but the CRLF at each line's end.
void ExpectCleanHeaderSection(const std::string &text, const std::string &body) {
  // Everything after the first blank line must equal body. head stops just after the last header's
  // CRLF, so it always ends in "\r\n", and each CR checked inside it has a following byte.
  std::size_t end = text.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos) << text;
  EXPECT_EQ(text.substr(end + 4), body) << text;
  const std::string head = text.substr(0, end + 2);
  for (std::size_t i = 0; i < head.size(); ++i) {
    auto c = static_cast<unsigned char>(head[i]);
    if (c == '\r') {
      EXPECT_EQ(head[i + 1], '\n') << "bare CR at " << i << " in\n" << text;
    } else if (c == '\n') {
      EXPECT_EQ(head[i - 1], '\r') << "bare LF at " << i << " in\n" << text;
    } else {
      EXPECT_FALSE(c < 0x20 || c == 0x7f) << "control character " << int(c) << " at " << i << " in\n" << text;
    }
  }
}

}  // namespace

// The literal "%CRLF%" marks and the raw CR, LF, 0x01, 0x7f, 0x07 and 0x02 bytes must never come
// out as line breaks or control bytes, in the parsed request or in responses to it.
TEST(CreateResponse, WireTextNeverBecomesALineBreak) {
  const std::string invite =
      "INVITE sip:bob@pbx SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKabc%CRLF%\r\n"
      "From: <sip:alice@pbx>;%CRLF%tag=f1\r\n"
      "To: <sip:bob@pbx;x=%CRLF%>;y=%CRLF%\r\n"
      "Subject: bare\nline\rfeed \x01 and \x7f\r\n"
      "X-Quoted: \"a\\\x07" "b\" \x02\r\n"
      "Call-ID: c1\r\n"
      "CSeq: 1 INVITE\r\n"
      "Content-Length: 0\r\n"
      "\r\n";
  SIPMessage request(invite);
  ASSERT_TRUE(request.IsValid());
  Via via;
  ASSERT_TRUE(request.GetViaAt(0, via));
  EXPECT_EQ(via.GetBranch(), "z9hG4bKabc%CRLF%") << "the text stays text";
  EXPECT_EQ(request.GetFromTag(), "") << "the parameter is named \"%CRLF%tag\"";
  ExpectCleanHeaderSection(request.AsString(), "");
  EXPECT_NE(request.AsString().find("From:  <sip:alice@pbx>;%CRLF%tag=f1\r\n"), std::string::npos);
  std::string quoted;
  ASSERT_TRUE(request.GetHeaderValue("X-Quoted", quoted));
  // The 0x07 after the backslash becomes a blank, and the trailing blank left by 0x02 is trimmed.
  EXPECT_EQ(quoted, "\"a\\ b\"") << "a control character becomes a blank, even an escaped one";
  std::string subject;
  ASSERT_TRUE(request.GetHeaderValue("Subject", subject));
  // The bare LF, the bare CR and 0x01 each become one blank, so "feed \x01 and" ends up with three
  // blanks in a row. The blank left by the trailing 0x7f is trimmed.
  EXPECT_EQ(subject, "bare line feed   and");

  // Each response is printed, checked and parsed again, so copied header text must still read back
  // as the same CSeq method, Call-ID and top Via branch.
  for (std::uint16_t code : {100, 486}) {
    SIPMessage response;
    ASSERT_TRUE(request.CreateResponse(response, code));
    const std::string text = response.AsString();
    ExpectCleanHeaderSection(text, "");
    SIPMessage back(text);
    EXPECT_TRUE(back.IsValid()) << text;
    EXPECT_EQ(back.GetCSeqMethod(), "INVITE") << text;
    EXPECT_EQ(back.GetCallIdText(), "c1") << text;
    Via top;
    ASSERT_TRUE(back.GetViaAt(0, top));
    EXPECT_EQ(top.GetBranch(), "z9hG4bKabc%CRLF%");
  }
}

// Setting each name as an internal header must leave the printed message the same as a fresh parse
// of kRequest.
TEST(CreateResponse, InternalHeadersNeverPrinted) {
  SIPMessage m(kRequest);
  for (const char *name : {"SENDADDR", "RCVADDR", "IFACE-ADDR", "UA-CORE-NAME", "TRN-ID", "RETRANSMISSION"})
    m.SetInternalHeader(name, "v");
  EXPECT_EQ(m.AsString(), SIPMessage(kRequest).AsString());
}

TEST(Scramble, BytesAndKeys) {
  std::vector<std::uint8_t> out{1, 2, 3};
  // Empty input returns 0 and empties out, so the output replaces whatever out held before.
  EXPECT_EQ(ScrambleBytes(std::vector<std::uint8_t>{}, out, 0x1234, 0x56, true), 0u);
  EXPECT_TRUE(out.empty());
  // Zero input bytes expose the key stream. A lone byte, like the last byte of an odd length,
  // takes the tail key 0x56. For three bytes, offsets 0 and 1 take 0x12 and 0x34, and offset 2
  // takes 0x56.
  ScrambleBytes(std::vector<std::uint8_t>{0x00}, out, 0x1234, 0x56, true);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0x56}));
  ScrambleBytes(std::vector<std::uint8_t>{0x00, 0x00, 0x00}, out, 0x1234, 0x56, true);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0x12, 0x34, 0x56}));  // even offsets take the high byte
  // With the flag false, the low byte of the key comes first. Two bytes need no tail key.
  ScrambleBytes(std::vector<std::uint8_t>{0x00, 0x00}, out, 0x1234, 0x56, false);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0x34, 0x12}));

  // The end - 1 drops the array's terminating NUL. Scrambling twice with the same keys restores
  // the input.
  std::vector<std::uint8_t> text(std::begin(kRequest), std::end(kRequest) - 1), scrambled, back;
  ScrambleBytes(text, scrambled, 0xBEEF, 0x42, true);
  EXPECT_NE(scrambled, text);
  ScrambleBytes(scrambled, back, 0xBEEF, 0x42, true);
  EXPECT_EQ(back, text);
}

// The size EncodeScrambled returns equals the printed length. Unscrambling with the current keys
// gives back exactly the printed text.
TEST(Scramble, EncodedMessageReadsBack) {
  SIPMessage m(kRequest);
  std::vector<std::uint8_t> wire, plain;
  std::size_t n = m.EncodeScrambled(wire);
  std::string printed = m.AsString();
  ASSERT_EQ(n, printed.size());
  ScrambleBytes(wire, plain, GetMessageScrambleKey(), GetMessageScrambleTailKey(), true);
  EXPECT_EQ(std::string(plain.begin(), plain.end()), printed);

  EXPECT_EQ(GetMessageScrambleKey(), kDefaultScrambleKey);
  // The keys are global, so the defaults are set again at the end, and later encodes in the
  // process see the default keys.
  SetMessageScrambleKeys(0x1111, 0x22);
  m.EncodeScrambled(wire);
  ScrambleBytes(wire, plain, 0x1111, 0x22, true);
  EXPECT_EQ(std::string(plain.begin(), plain.end()), printed);
  SetMessageScrambleKeys(kDefaultScrambleKey, kDefaultScrambleTailKey);
}
