#include <gtest/gtest.h>

#include <cctype>

#include "parser/SIPMessage.h"
#include "parser/Scramble.h"

using namespace SIPParser;

namespace {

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

bool IsHex32(const std::string &s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

TEST(InternalHeaders, LookupReplaceRemove) {
  SIPMessage m(kRequest);
  m.AddInternalHeader("RCVADDR", "127.0.0.1");
  EXPECT_EQ(m.GetInternalHeader("rcvaddr"), "127.0.0.1");
  SIPHeader out;
  EXPECT_FALSE(m.RemoveInternalHeader("rcvaddr", out));
  EXPECT_TRUE(m.GetInternalHeaderAt("rcvaddr", out));
  EXPECT_FALSE(m.GetInternalHeaderExact("rcvaddr", out));
  EXPECT_TRUE(m.RemoveInternalHeader("RCVADDR", out));
  EXPECT_EQ(out.GetValue(), "127.0.0.1");
  EXPECT_FALSE(m.HasInternalHeader("RCVADDR"));

  m.SetInternalHeader("TRN-ID", "a|b|INVITE");
  m.SetInternalHeader("TRN-ID", "c|d|BYE");
  EXPECT_EQ(m.GetInternalHeaders().size(), 1u);
  EXPECT_EQ(m.GetInternalHeader("TRN-ID"), "c|d|BYE");
  m.AddInternalHeader("X", "1");
  m.AddInternalHeader("X", "2");
  EXPECT_EQ(m.GetInternalHeader("X", 1), "2");
  EXPECT_EQ(m.GetInternalHeader("X", 2), "");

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

  SIPMessage m;
  m.SetInternalHeader("XORHASH", "FALSE");
  m.SetXORHash(false);
  EXPECT_EQ(m.GetInternalHeader("XORHASH"), "FALSE");
  EXPECT_FALSE(m.HasXORHash());
  SIPMessage plain;
  plain.SetXORHash(true);
  plain.SetXORHash(true);
  EXPECT_TRUE(plain.HasXORHash());
  EXPECT_EQ(plain.GetInternalHeaders().size(), 1u);
  plain.SetXORHash(false);
  EXPECT_FALSE(plain.HasXORHash());
  EXPECT_TRUE(plain.GetInternalHeaders().empty());
}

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

  SIPMessage noVia("BYE sip:b@h SIP/2.0\r\nFrom: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\nCall-ID: c\r\nCSeq: 2 BYE\r\n\r\n");
  SIPMessage refused;
  EXPECT_FALSE(noVia.CreateResponse(refused, 200));
  SIPMessage noTo("BYE sip:b@h SIP/2.0\r\nCall-ID: c\r\n\r\n");
  EXPECT_FALSE(noTo.CreateResponse(refused, 200));
}

TEST(CreateResponse, InternalHeadersNeverPrinted) {
  SIPMessage m(kRequest);
  for (const char *name : {"SENDADDR", "RCVADDR", "IFACE-ADDR", "UA-CORE-NAME", "TRN-ID", "RETRANSMISSION"})
    m.SetInternalHeader(name, "v");
  EXPECT_EQ(m.AsString(), SIPMessage(kRequest).AsString());
}

TEST(Scramble, BytesAndKeys) {
  std::vector<std::uint8_t> out{1, 2, 3};
  EXPECT_EQ(ScrambleBytes(std::vector<std::uint8_t>{}, out, 0x1234, 0x56, true), 0u);
  EXPECT_TRUE(out.empty());
  ScrambleBytes(std::vector<std::uint8_t>{0x00}, out, 0x1234, 0x56, true);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0x56}));
  ScrambleBytes(std::vector<std::uint8_t>{0x00, 0x00, 0x00}, out, 0x1234, 0x56, true);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0x12, 0x34, 0x56}));  // even offsets take the high byte
  ScrambleBytes(std::vector<std::uint8_t>{0x00, 0x00}, out, 0x1234, 0x56, false);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0x34, 0x12}));

  std::vector<std::uint8_t> text(std::begin(kRequest), std::end(kRequest) - 1), scrambled, back;
  ScrambleBytes(text, scrambled, 0xBEEF, 0x42, true);
  EXPECT_NE(scrambled, text);
  ScrambleBytes(scrambled, back, 0xBEEF, 0x42, true);
  EXPECT_EQ(back, text);
}

TEST(Scramble, EncodedMessageReadsBack) {
  SIPMessage m(kRequest);
  std::vector<std::uint8_t> wire, plain;
  std::size_t n = m.EncodeScrambled(wire);
  std::string printed = m.AsString();
  ASSERT_EQ(n, printed.size());
  ScrambleBytes(wire, plain, GetMessageScrambleKey(), GetMessageScrambleTailKey(), true);
  EXPECT_EQ(std::string(plain.begin(), plain.end()), printed);

  EXPECT_EQ(GetMessageScrambleKey(), kDefaultScrambleKey);
  SetMessageScrambleKeys(0x1111, 0x22);
  m.EncodeScrambled(wire);
  ScrambleBytes(wire, plain, 0x1111, 0x22, true);
  EXPECT_EQ(std::string(plain.begin(), plain.end()), printed);
  SetMessageScrambleKeys(kDefaultScrambleKey, kDefaultScrambleTailKey);
}
