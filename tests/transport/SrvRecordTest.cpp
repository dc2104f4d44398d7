/*
 * Checks how SIPSrvRecord turns a SIP URI or message into an ordered target list. The list prints
 * as kind$address:port:transport entries, each followed by a space. The IP-literal and message
 * cases need no DNS. The SrvLookup fixture starts a local DNS server with address and SRV records,
 * so the order of address entries and SRV targets can be compared. The failure cases point the
 * resolver at sockets that never answer. SIPTransport::IsSameTarget and ResolveURI are also
 * checked, including that a failed ResolveURI leaves its port at 0.
 */
#include "transport/SIPSrvRecord.h"
#include "transport/SIPTransport.h"

#include "parser/SIPMessage.h"
#include "parser/SIPURI.h"
#include "support/DnsServer.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace SIPTransports;
using SIPParser::SIPURI;

namespace {

// Streams the whole record into one string, so a full target list is checked by a single
// comparison.
std::string Printed(const SIPSrvRecord &r) {
  std::ostringstream os;
  os << r;
  return os.str();
}

TEST(SrvRecord, IPLiterals) {
  struct Case { const char *uri; const char *want; };
  const Case cases[] = {
      {"sip:alice@192.0.2.5", "IP$192.0.2.5:5060:UDP IP$192.0.2.5:5060:TCP "},
      {"sip:alice@192.0.2.5:5070;transport=tcp", "IP$192.0.2.5:5070:TCP "},
      {"sip:192.0.2.5;transport=udp", "IP$192.0.2.5:5060:UDP "},
      {"sip:192.0.2.5:5071;transport=sctp", "IP$192.0.2.5:5071:SCTP "},
  };
  // With no transport parameter, an IP literal yields UDP then TCP on 5060. With one, it yields
  // only that transport and keeps an explicit port.
  for (const auto &c : cases) EXPECT_EQ(Printed(SIPSrvRecord(SIPURI(c.uri))), c.want) << c.uri;

  SIPSrvRecord tcp(SIPURI("sip:alice@192.0.2.5:5070;transport=tcp"));
  EXPECT_EQ(tcp.GetCount("udp"), 1);
  EXPECT_EQ(tcp.GetCount("TCP"), 0);
  EXPECT_EQ(tcp.GetCount("TLS"), 0);
  // GetRecord indexes into one transport's list and gives null past its end: this list holds one
  // entry, so index 1 is null.
  ASSERT_NE(tcp.GetRecord(0, "UDP"), nullptr);
  EXPECT_EQ(tcp.GetRecord(0, "UDP")->port, 5070);
  EXPECT_EQ(tcp.GetRecord(1, "UDP"), nullptr);
}

TEST(SrvRecord, SendAddressAndViaOfResponses) {
  SIPParser::SIPMessage request(
      "OPTIONS sip:bob@192.0.2.50 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1:5062;branch=z9hG4bK1\r\n"
      "Call-ID: c1\r\nCSeq: 1 OPTIONS\r\nFrom: <sip:a@x>;tag=1\r\nTo: <sip:b@y>\r\nContent-Length: 0\r\n\r\n");
  // A request with no SENDADDR goes to its Request-URI host, on both transports at the default
  // port.
  EXPECT_EQ(Printed(SIPSrvRecord(request)), "IP$192.0.2.50:5060:UDP IP$192.0.2.50:5060:TCP ");
  // SENDADDR replaces the Request-URI host as the target, and the result then holds a UDP entry
  // only.
  request.SetInternalHeader("SENDADDR", "198.51.100.4");
  EXPECT_EQ(Printed(SIPSrvRecord(request)), "IP$198.51.100.4:5060:UDP ");

  SIPParser::SIPMessage plain(
      "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 192.0.2.1:5062;branch=z9hG4bK1\r\n"
      "Call-ID: c1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");
  // A response goes to the host, port and transport of its top Via.
  EXPECT_EQ(Printed(SIPSrvRecord(plain)), "IP$192.0.2.1:5062:UDP ");

  SIPParser::SIPMessage natted(
      "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.5:5062;branch=z9hG4bK1;received=203.0.113.9;rport=41000\r\n"
      "Call-ID: c1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(Printed(SIPSrvRecord(natted)), "IP$203.0.113.9:41000:UDP ");

  SIPParser::SIPMessage noVia("SIP/2.0 200 OK\r\nCall-ID: c1\r\nCSeq: 1 OPTIONS\r\n\r\n");
  // A response without a Via has nowhere to go, so the list is empty.
  EXPECT_EQ(Printed(SIPSrvRecord(noVia)), "");
}

TEST(SrvRecord, SameTarget) {
  // A missing port counts as 5060, so the bare URI matches :5060 but not :5062.
  EXPECT_TRUE(SIPTransport::IsSameTarget(SIPURI("sip:192.0.2.5"), SIPURI("sip:192.0.2.5:5060"), true));
  EXPECT_FALSE(SIPTransport::IsSameTarget(SIPURI("sip:192.0.2.5"), SIPURI("sip:192.0.2.5:5062"), true));
  EXPECT_FALSE(SIPTransport::IsSameTarget(SIPURI("sip:192.0.2.5"), SIPURI("sip:192.0.2.6"), true));
  plat::Address a;
  std::uint16_t port = 1;
  // A URI with no host cannot be resolved; the port, set to 1 beforehand, comes back as 0.
  EXPECT_FALSE(SIPTransport::ResolveURI(SIPURI("sip:"), a, port));
  EXPECT_EQ(port, 0);
}

// Names answered by a DNS server of the test's own on loopback.
class SrvLookup : public ::testing::Test {
 protected:
  // Each host record gives a name a loopback address. Each SRV entry reads service name, target,
  // port, priority, weight, so pbx's p1 (priority 5) ranks ahead of p2 (priority 10).
  testsupport::DnsServer server{{
      "--host-record=pbx.example.test,127.0.0.30",
      "--host-record=p1.example.test,127.0.0.31",
      "--host-record=p2.example.test,127.0.0.32",
      "--host-record=p3.example.test,127.0.0.33",
      "--host-record=t1.example.test,127.0.0.34",
      // pbx has an address and SRV records; srvonly has only SRV records.
      "--srv-host=_sip._udp.pbx.example.test,p2.example.test,5072,10,5",
      "--srv-host=_sip._udp.pbx.example.test,p1.example.test,5071,5,5",
      "--srv-host=_sip._udp.srvonly.example.test,p3.example.test,5073,20,1",
      "--srv-host=_sip._udp.srvonly.example.test,p2.example.test,5072,20,50",
      "--srv-host=_sip._udp.srvonly.example.test,p1.example.test,5071,30,99",
      "--srv-host=_sip._tcp.srvonly.example.test,t1.example.test,5080,1,1",
  }};
  // Fails at once with one message when the server did not start, instead of letting each test
  // report wrong lists.
  void SetUp() override { ASSERT_TRUE(server.Running()) << "dnsmasq did not start"; }
};

TEST_F(SrvLookup, AddressFirstThenSrvTargets) {
  // pbx has an address, so its UDP address entry comes first, then its SRV targets by priority: p1
  // (5), then p2 (10). pbx has no _sip._tcp records, so TCP gets the address alone.
  EXPECT_EQ(Printed(SIPSrvRecord(SIPURI("sip:alice@pbx.example.test"))),
            "IP$127.0.0.30:5060:UDP SRV$127.0.0.31:5071:UDP SRV$127.0.0.32:5072:UDP IP$127.0.0.30:5060:TCP ");
  // A named transport takes the address alone.
  EXPECT_EQ(Printed(SIPSrvRecord(SIPURI("sip:alice@pbx.example.test;transport=udp"))), "IP$127.0.0.30:5060:UDP ");
  // An explicit port (5090) is kept on the address entry.
  EXPECT_EQ(Printed(SIPSrvRecord(SIPURI("sip:alice@pbx.example.test:5090;transport=tcp"))),
            "IP$127.0.0.30:5090:TCP ");
}

TEST_F(SrvLookup, SrvOnlyNameByPriorityAndWeight) {
  SIPSrvRecord r(SIPURI("sip:bob@srvonly.example.test"));
  // srvonly has no address record, so only SRV entries appear. p2 and p3 share priority 20 and
  // come before p1 at 30; of the two, p2 (weight 50) is listed before p3 (weight 1). The TCP
  // service adds t1 last.
  EXPECT_EQ(Printed(r), "SRV$127.0.0.32:5072:UDP SRV$127.0.0.33:5073:UDP SRV$127.0.0.31:5071:UDP "
                        "SRV$127.0.0.34:5080:TCP ");
  plat::Address a;
  std::uint16_t port = 0;
  ASSERT_TRUE(SIPTransport::ResolveURI(SIPURI("sip:bob@srvonly.example.test"), a, port));
  EXPECT_EQ(a.AsString(), "127.0.0.32");
  EXPECT_EQ(port, 5072);
  // Only the TCP service: the static form falls back to the TCP list.
  SIPSrvRecord tcpOnly;
  // Resolving for tcp only leaves just the TCP list filled.
  tcpOnly.Resolve("srvonly.example.test", "tcp", 0);
  EXPECT_EQ(Printed(tcpOnly), "SRV$127.0.0.34:5080:TCP ");
}

TEST_F(SrvLookup, UnknownNameGivesNothing) {
  // A name with no records leaves both lists empty.
  SIPSrvRecord r(SIPURI("sip:carol@unknown.example.test"));
  EXPECT_EQ(r.GetCount("UDP"), 0);
  EXPECT_EQ(r.GetCount("TCP"), 0);
  plat::Address a;
  std::uint16_t port = 7;
  // The failed resolution also resets the port, 7 beforehand, to 0.
  EXPECT_FALSE(SIPTransport::ResolveURI(SIPURI("sip:carol@unknown.example.test"), a, port));
  EXPECT_EQ(port, 0);
}

TEST(SrvLookupFailure, UnreachableServerGivesNothing) {
  // A server that does not answer: the query fails and the lists stay empty.
  plat::UdpSocket silent;
  // Binds to an ephemeral loopback port and never reads, so queries sent there get no answer.
  ASSERT_TRUE(silent.Listen(plat::Address::Loopback(), 0));
  plat::SetDnsServer(plat::Address::Loopback(), silent.GetPort());
  // A short time-out keeps the failing look-up from slowing the test.
  plat::SetDnsTimeout(1, 1);
  SIPSrvRecord r(SIPURI("sip:dave@nowhere.example.test"));
  // Resets the server setting right after the look-up, before any expectation can end the test
  // with the resolver still aimed at the silent socket.
  plat::SetDnsServer(plat::Address());
  EXPECT_EQ(r.GetCount("UDP"), 0);
  EXPECT_EQ(r.GetCount("TCP"), 0);
}

}  // namespace

namespace {

// A server that does not answer for the name is not asked for its
// services too: the look-up costs one time-out, and says so.
TEST(SrvLookupFailure, ASilentServerIsAskedOnce) {
  testsupport::SilentDnsServer silent(1, 1);
  ASSERT_TRUE(silent.Running());
  SIPSrvRecord r(SIPURI("sip:dave@quiet.example.test"));
  // NoAnswer reports that the look-up ended in a time-out rather than a denial.
  EXPECT_TRUE(r.NoAnswer());
  EXPECT_EQ(r.GetCount("UDP"), 0);
  // One query in total: after the address query timed out, no SRV query followed.
  EXPECT_EQ(silent.Queries(), 1);
  // A denial is no time-out.
  SIPSrvRecord literal(SIPURI("sip:dave@192.0.2.5"));
  // An IP literal needs no query, so it cannot time out.
  EXPECT_FALSE(literal.NoAnswer());
}

// A response whose top Via names its sender by a name goes back to the
// address the request came from, without asking for the name.
TEST(SrvLookupFailure, AResponseToANamedSenderGoesToWhereItCameFrom) {
  testsupport::SilentDnsServer silent(5, 1);
  ASSERT_TRUE(silent.Running());
  struct Case {
    const char *via;
    const char *want;
  };
  // received gives the address in both cases; the port is rport (6000) when present, else the
  // Via's own port (5062).
  for (const Case &c : {Case{"caller.example.test:5062;received=192.0.2.40;rport=6000", "IP$192.0.2.40:6000:UDP "},
                        Case{"caller.example.test:5062;received=192.0.2.40", "IP$192.0.2.40:5062:UDP "}}) {
    const SIPParser::SIPMessage response(std::string("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP ") + c.via +
                                         ";branch=z9hG4bK9\r\nCall-ID: n1\r\nCSeq: 1 INVITE\r\n\r\n");
    std::ostringstream printed;
    printed << SIPSrvRecord(response);
    EXPECT_EQ(printed.str(), c.want) << c.via;
  }
  // No query reached the server, so the name in the Via was never looked up.
  EXPECT_EQ(silent.Queries(), 0);
}

}  // namespace
