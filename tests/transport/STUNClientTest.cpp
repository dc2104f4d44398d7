// The STUN client against a scripted STUN server on loopback.
#include "transport/SIPSTUNClient.h"

#include "platform/Dns.h"
#include "platform/Trace.h"
#include "support/Ports.h"
#include "support/StunResponder.h"
#include "transport/PacketLog.h"
#include "transport/SIPTransportManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

using NAT::SIPSTUNClient;
using NAT::SIPSTUNMessage;
using plat::Address;
using testsupport::StunResponder;
using namespace std::chrono_literals;

namespace {

// The responder reports this address in place of the loopback address the client really sends
// from, so any script that uses it makes the client see a translation. Results and log text are
// then compared against it.
const Address kPublic(192, 0, 2, 7);  // documentation address: only ever data in an answer

// Collects the portable trace while alive.
class TraceLines {
 public:
  // Saves the current trace level so the destructor can restore it, and raises the level to 3 so
  // the client's STUN lines reach the observer. Appends are locked because Has may read the lines
  // while tracing is still going on.
  TraceLines() {
    oldLevel_ = plat::Trace::GetLevel();
    plat::Trace::SetLevel(3);
    plat::Trace::SetObserver([this](unsigned, const char *, int, const std::string &text) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(text);
    });
  }
  // The observer is removed first, because it captures this and must not be called after the
  // object is gone.
  ~TraceLines() {
    plat::Trace::SetObserver(nullptr);
    plat::Trace::SetLevel(oldLevel_);
  }
  // Matches a substring of any collected line, so a test can check a message's fixed prefix
  // without knowing its tail, such as an error text.
  bool Has(const std::string &text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &l : lines_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  // Mutable so that the const Has can still lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  unsigned oldLevel_ = 0;
};

// A client of the responder with short waits.
std::unique_ptr<SIPSTUNClient> MakeClient(const StunResponder &server, std::uint16_t pairBase = 0,
                                          std::uint16_t pairMax = 0, std::uint16_t base = 0, std::uint16_t max = 0) {
  // The helper's parameters put the pair range first, but the constructor takes the single-socket
  // range first, so the order is swapped here. A 100 ms timeout with 2 retries keeps tests against
  // silent or hostile servers short.
  auto client = std::make_unique<SIPSTUNClient>(server.GetServer(), base, max, pairBase, pairMax);
  client->SetTimeout(100ms);
  client->SetRetries(2);
  return client;
}

}  // namespace

// ---------------------------------------------------------------- message

TEST(STUNMessage, ValidOnlyWhenAttributesFillTheLengthExactly) {
  // A binding response with one IPv4 mapped address: a 20-byte header, then a 4-byte attribute
  // header and an 8-byte value. The header's length field therefore reads 12 and the datagram is
  // 32 bytes, which the byte offsets in the cases below rely on.
  SIPSTUNMessage good(SIPSTUNMessage::BindingResponse);
  good.SetAddress(SIPSTUNMessage::MappedAddress, kPublic, 4000);
  const std::vector<std::uint8_t> base = good.GetBytes();
  ASSERT_TRUE(good.IsValid());

  // Each case has a name that tags failure output, an edit applied to a copy of the good bytes,
  // and the validity the parser must report.
  struct Case {
    const char *name;
    std::function<void(std::vector<std::uint8_t> &)> change;
    bool valid;
  };
  // Byte 3 is the low byte of the message length and bytes 22-23 are the attribute's length.
  // Worked example: setting the length to 8 leaves the 12-byte attribute overhanging it. Appending
  // 2 bytes and setting the length to 14 leaves 2 bytes, too few for a 4-byte attribute header.
  // Bytes after the stated length are tolerated.
  const Case cases[] = {
      {"as built", [](std::vector<std::uint8_t> &) {}, true},
      {"short header", [](std::vector<std::uint8_t> &b) { b.resize(19); }, false},
      {"length past the datagram", [](std::vector<std::uint8_t> &b) { b[3] = 40; }, false},
      {"length shorter than the attribute", [](std::vector<std::uint8_t> &b) { b[3] = 8; }, false},
      {"attribute value past the length", [](std::vector<std::uint8_t> &b) { b[23] = 200; }, false},
      {"attribute length huge", [](std::vector<std::uint8_t> &b) { b[22] = 0xFF, b[23] = 0xFF; }, false},
      {"trailing bytes beyond the length", [](std::vector<std::uint8_t> &b) { b.push_back(0); }, true},
      {"half an attribute header", [](std::vector<std::uint8_t> &b) { b.insert(b.end(), {0, 1}), b[3] = 14; }, false},
  };
  // Every case starts from a fresh copy of the good bytes, so one edit never leaks into the next
  // case.
  for (const auto &c : cases) {
    std::vector<std::uint8_t> bytes = base;
    c.change(bytes);
    SIPSTUNMessage m(bytes.data(), bytes.size());
    EXPECT_EQ(m.IsValid(), c.valid) << c.name;
    Address a;
    std::uint16_t port = 0;
    // A message that fails validation must also yield no mapped address, so a malformed datagram
    // can never produce an address.
    if (!c.valid) {
      EXPECT_FALSE(m.GetAddress(SIPSTUNMessage::MappedAddress, a, port)) << c.name;
    }
  }

  // A mapped address too short or of another family is no address.
  for (const std::vector<std::uint8_t> &value : {std::vector<std::uint8_t>{0, 1, 0, 80},
                                                 std::vector<std::uint8_t>{0, 2, 0, 80, 1, 2, 3, 4}}) {
    // SetAttribute writes the raw value, which keeps the framing valid. The first value has an
    // IPv4 family byte and port 80 but no address bytes, and the second has family 2 with only
    // four address bytes. Both must be refused by GetAddress.
    SIPSTUNMessage m(SIPSTUNMessage::BindingResponse);
    m.SetAttribute(SIPSTUNMessage::MappedAddress, value);
    Address a;
    std::uint16_t port = 0;
    EXPECT_TRUE(m.IsValid());
    EXPECT_FALSE(m.GetAddress(SIPSTUNMessage::MappedAddress, a, port));
  }
}

// Two requests built one after the other must get different transaction ids, and an id must not be
// all zero.
TEST(STUNMessage, RequestsCarryFreshUnpredictableIdsAndOneChangeRequest) {
  SIPSTUNMessage a(SIPSTUNMessage::BindingRequest), b(SIPSTUNMessage::BindingRequest);
  EXPECT_NE(a.GetTransactionId(), b.GetTransactionId());
  EXPECT_NE(a.GetTransactionId(), SIPSTUNMessage::TransactionId{});
  a.SetChangeRequest(true, true);
  a.SetChangeRequest(false, true);  // in place of the first
  // The change-request value is 4 bytes, and only flag 0x02 is set, so the first argument is the
  // change-address flag and the second the change-port flag.
  std::vector<std::uint8_t> value;
  ASSERT_TRUE(a.FindAttribute(SIPSTUNMessage::ChangeRequest, value));
  EXPECT_EQ(value, (std::vector<std::uint8_t>{0, 0, 0, 0x02}));
  // 28 bytes is the 20-byte header plus a single 8-byte attribute. This shows the second
  // SetChangeRequest replaced the first attribute instead of adding another.
  EXPECT_EQ(a.GetBytes().size(), 28u);
  EXPECT_EQ(a.GetBytes()[3], 8);
}

// ---------------------------------------------------------------- server text and names

TEST(STUNClient, ServerTextNamesHostAndPort) {
  // Name lookups are sent to a free loopback port where nothing answers, so the unresolvable name
  // fails locally instead of reaching a real resolver.
  plat::SetDnsServer(Address::Loopback(), testsupport::FreeUdpPort());  // nobody answers there
  plat::SetDnsTimeout(1, 1);
  struct Case {
    std::string text;
    bool ok;
    std::uint16_t port;
  };
  // Without a port the client uses 3478, and a service name such as domain resolves to 53. Port 0,
  // a port above 65535, an unknown service, an unresolvable name and empty text are all refused.
  const Case cases[] = {
      {"127.0.0.1", true, 3478},        {"127.0.0.1:3479", true, 3479}, {"127.0.0.1:domain", true, 53},
      {"127.0.0.1:0", false, 0},        {"127.0.0.1:70000", false, 0},  {"127.0.0.1:no-such-service", false, 0},
      {"stun.unresolvable.invalid", false, 0}, {"", false, 0},
  };
  for (const auto &c : cases) {
    // A fresh client for each case, so a server set by an earlier case can't satisfy a later one.
    SIPSTUNClient client("", 0, 0, 0, 0);
    EXPECT_EQ(client.SetServer(c.text), c.ok) << c.text;
    Address a;
    std::uint16_t port = 0;
    client.GetServer(a, port);
    // The stored server is only checked after a successful SetServer.
    if (c.ok) {
      EXPECT_EQ(a, Address::Loopback()) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
  // Sets the DNS server back to the unset address so later tests are not sent to the dead port.
  plat::SetDnsServer(Address());
}

TEST(STUNClient, NatTypeNames) {
  const char *names[] = {"Unknown NAT",        "Open NAT", "Cone NAT", "Restricted NAT",   "Port Restricted NAT",
                         "Symmetric NAT", "Symmetric Firewall", "Blocked", "Partially Blocked", "<NATType 9>"};
  // Values 0 to 8 map to fixed names, and anything past the table, such as 9, is printed as its
  // number in angle brackets.
  for (int t = 0; t <= 9; ++t) EXPECT_EQ(SIPSTUNClient::GetNatTypeString(t), names[t]);
}

// ---------------------------------------------------------------- NAT type

struct NatCase {
  const char *name;
  StunResponder::Script script;
  int type;
};

// Lets the test framework print a parameter by its name instead of dumping its bytes.
void PrintTo(const NatCase &c, std::ostream *os) { *os << c.name; }

class NatType : public ::testing::TestWithParam<NatCase> {};

// Each case gets its own responder, so requests and scripts never carry over. The name check ties
// GetNatTypeName to the same table as GetNatTypeString.
TEST_P(NatType, FoundByTheClassicTests) {
  StunResponder server;
  ASSERT_TRUE(server.IsOpen());
  server.SetScript(GetParam().script);
  auto client = MakeClient(server);
  EXPECT_EQ(client->GetNatType(false), GetParam().type);
  EXPECT_EQ(client->GetNatTypeName(false), SIPSTUNClient::GetNatTypeString(GetParam().type));
}

// A default script that changes only the address reported as mapped.
StunResponder::Script Mapped(Address a) {
  StunResponder::Script s;
  s.mappedAddress = a;
  return s;
}

// Starts from a default script and lets the lambda change just the fields a case needs.
NatCase Case(const char *name, int type, std::function<void(StunResponder::Script &)> change) {
  StunResponder::Script s;
  change(s);
  return {name, s, type};
}

// The default script answers with the client's own mapping, which gives an open NAT. If the
// change-address test goes unanswered with that same mapping, the result is a symmetric firewall.
// A foreign address or a shifted port (portOffset) means NAT. The answers to change-address and
// change-port then separate cone, restricted and port-restricted. A secondary server that maps
// differently means symmetric, and one that is silent means partially blocked.
INSTANTIATE_TEST_SUITE_P(
    Scripts, NatType,
    ::testing::Values(
        Case("open", SIPSTUNClient::OpenNat, [](auto &) {}),
        Case("firewall", SIPSTUNClient::SymmetricFirewall, [](auto &s) { s.answerChangeAddress = false; }),
        Case("cone", SIPSTUNClient::ConeNat, [](auto &s) { s.mappedAddress = kPublic; }),
        Case("moved port is NAT too", SIPSTUNClient::ConeNat, [](auto &s) { s.portOffset = 2; }),
        Case("restricted", SIPSTUNClient::RestrictedNat,
             [](auto &s) { s.mappedAddress = kPublic, s.answerChangeAddress = false; }),
        Case("port restricted", SIPSTUNClient::PortRestrictedNat,
             [](auto &s) { s.mappedAddress = kPublic, s.answerChangeAddress = false, s.answerChangePort = false; }),
        Case("symmetric", SIPSTUNClient::SymmetricNat,
             [](auto &s) { s.mappedAddress = kPublic, s.answerChangeAddress = false, s.secondaryOffset = 1; }),
        Case("partially blocked", SIPSTUNClient::PartialBlockedNat,
             [](auto &s) { s.mappedAddress = kPublic, s.answerChangeAddress = false, s.answerSecondary = false; }),
        Case("no mapped address", SIPSTUNClient::UnknownNat, [](auto &s) { s.withMapped = false; })),
    [](const auto &info) {
      // Parameter names may only hold letters, digits and underscores, so spaces become
      // underscores: "moved port is NAT too" becomes moved_port_is_NAT_too.
      std::string n = info.param.name;
      for (char &c : n)
        if (c == ' ') c = '_';
      return n;
    });

TEST(STUNClient, SilentServerIsBlockedAfterEveryAttemptAndTheTypeIsCached) {
  StunResponder server;
  ASSERT_TRUE(server.IsOpen());
  StunResponder::Script silent;
  silent.silent = true;
  server.SetScript(silent);
  TraceLines trace;
  SIPSTUNClient client(server.GetServer(), 0, 0, 0, 0);
  client.SetTimeout(50ms);
  // Without SetRetries the client makes 5 attempts, which sets the request count expected below.
  EXPECT_EQ(client.GetRetries(), 5u);
  // Five requests show that each retry sent one datagram and that no further test followed the
  // first unanswered one.
  EXPECT_EQ(client.GetNatType(false), SIPSTUNClient::BlockedNat);
  EXPECT_EQ(server.GetRequests(), 5u);
  EXPECT_TRUE(trace.Has("STUN\tNo response to server 127.0.0.1:" + std::to_string(server.GetPort()) + " - "));

  // Cached: no new test until forced.
  server.SetScript(Mapped(kPublic));
  EXPECT_EQ(client.GetNatType(false), SIPSTUNClient::BlockedNat);
  EXPECT_EQ(server.GetRequests(), 5u);
  EXPECT_EQ(client.GetNatType(true), SIPSTUNClient::ConeNat);
  // A cone NAT is one where the client can create sockets.
  EXPECT_TRUE(client.IsAvailable());
}

// ---------------------------------------------------------------- hostile answers

struct HostileCase {
  const char *name;
  // Builds a datagram from the real request, so that a case can echo or deliberately break its
  // transaction id.
  std::function<std::vector<std::uint8_t>(const SIPSTUNMessage &request)> datagram;
};

// A correct reply to the request, but its mapped address differs from kPublic. If the client took
// any datagram built from it in place of the responder's own answer, the external address check
// would catch it.
std::vector<std::uint8_t> GoodAnswer(const SIPSTUNMessage &request) {
  SIPSTUNMessage m(SIPSTUNMessage::BindingResponse, request.GetTransactionId());
  m.SetAddress(SIPSTUNMessage::MappedAddress, Address(198, 51, 100, 66), 1111);
  return m.GetBytes();
}

// Covers: 5 bytes and 0 bytes; a fresh transaction id; type 0x0111 (binding error); type 0x0001 (a
// request); an attribute length of 64 in a 12-byte body; a length of 0x030C (780) in a 32-byte
// datagram; and a 1400-byte datagram whose header still says 12.
const HostileCase kHostile[] = {
    {"short", [](const SIPSTUNMessage &) { return std::vector<std::uint8_t>{1, 1, 0, 0, 9}; }},
    {"empty", [](const SIPSTUNMessage &) { return std::vector<std::uint8_t>{}; }},
    {"wrong transaction id",
     [](const SIPSTUNMessage &) {
       SIPSTUNMessage m(SIPSTUNMessage::BindingResponse);
       m.SetAddress(SIPSTUNMessage::MappedAddress, Address(198, 51, 100, 66), 1111);
       return m.GetBytes();
     }},
    {"wrong type",
     [](const SIPSTUNMessage &r) {
       auto b = GoodAnswer(r);
       b[1] = 0x11;  // binding error
       return b;
     }},
    {"echoed request",
     [](const SIPSTUNMessage &r) {
       auto b = GoodAnswer(r);
       b[0] = 0, b[1] = 1;
       return b;
     }},
    {"attribute past the end",
     [](const SIPSTUNMessage &r) {
       auto b = GoodAnswer(r);
       b[23] = 0x40;
       return b;
     }},
    {"length past the datagram",
     [](const SIPSTUNMessage &r) {
       auto b = GoodAnswer(r);
       b[2] = 0x03;
       return b;
     }},
    {"too large",
     [](const SIPSTUNMessage &r) {
       auto b = GoodAnswer(r);
       b.resize(1400, 0);
       return b;
     }},
};

TEST(STUNClient, HostileAnswersAreIgnoredAndTheRealAnswerStillCounts) {
  StunResponder server;
  ASSERT_TRUE(server.IsOpen());
  for (const auto &c : kHostile) {
    StunResponder::Script s = Mapped(kPublic);
    // The responder sends the hostile datagram in addition to its own answer. Capturing c by
    // reference is fine because the script is replaced before the loop moves on.
    s.extra = [&c](const SIPSTUNMessage &r) { return std::vector<std::vector<std::uint8_t>>{c.datagram(r)}; };
    server.SetScript(s);
    auto client = MakeClient(server);
    client->SetRetries(3);
    Address external;
    // A maximum age of 0 ms forces a fresh query instead of using a cached address.
    EXPECT_TRUE(client->GetExternalAddress(external, 0ms)) << c.name;
    EXPECT_EQ(external, kPublic) << c.name;

    // Nothing but hostile datagrams: no address, no crash, no hang.
    s.answer = false;
    server.SetScript(s);
    EXPECT_FALSE(client->GetExternalAddress(external, 0ms)) << c.name;
    // A failed lookup also clears the out value, so callers can't mistake the earlier address for
    // a result.
    EXPECT_FALSE(external.IsValid()) << c.name;
  }
}

TEST(STUNClient, AnswerWithoutUsableMappedAddressGivesNoAddress) {
  StunResponder server;
  ASSERT_TRUE(server.IsOpen());
  StunResponder::Script s;
  s.answer = false;
  // The reply has the right transaction id and type, but the mapped address is 4 bytes long, so it
  // is a well-formed message with no usable address.
  s.extra = [](const SIPSTUNMessage &r) {
    SIPSTUNMessage m(SIPSTUNMessage::BindingResponse, r.GetTransactionId());
    m.SetAttribute(SIPSTUNMessage::MappedAddress, {0, 1, 0, 80});  // cut short
    return std::vector<std::vector<std::uint8_t>>{m.GetBytes()};
  };
  server.SetScript(s);
  TraceLines trace;
  auto client = MakeClient(server);
  Address external;
  EXPECT_FALSE(client->GetExternalAddress(external, 0ms));
  EXPECT_TRUE(trace.Has("STUN\tExpected mapped address attribute from server 127.0.0.1:" +
                        std::to_string(server.GetPort())));
  // The answer arrived, so the type is unknown rather than blocked.
  EXPECT_EQ(client->GetNatType(false), SIPSTUNClient::UnknownNat);
}

// ---------------------------------------------------------------- external address and sockets

TEST(STUNClient, ExternalAddressIsCachedForTheMaximumAge) {
  StunResponder server;
  ASSERT_TRUE(server.IsOpen());
  server.SetScript(Mapped(kPublic));
  auto client = MakeClient(server);
  Address external;
  ASSERT_TRUE(client->GetExternalAddress(external, 1000ms));
  EXPECT_EQ(external, kPublic);
  // The request count is taken once the first answer is cached, so that later lookups can be
  // checked for new traffic.
  const unsigned asked = server.GetRequests();
  server.SetScript(Mapped(Address(192, 0, 2, 8)));
  // Under a 60 s maximum age the cached address is returned without asking the server, even though
  // the script has changed.
  ASSERT_TRUE(client->GetExternalAddress(external, 60000ms));
  EXPECT_EQ(external, kPublic);
  EXPECT_EQ(server.GetRequests(), asked);
  ASSERT_TRUE(client->GetExternalAddress(external, 0ms));
  EXPECT_EQ(external, Address(192, 0, 2, 8));
}

TEST(STUNClient, SocketReportsItsPublicMapping) {
  StunResponder server;
  ASSERT_TRUE(server.IsOpen());
  StunResponder::Script cone = Mapped(kPublic);
  // The responder reports every port 100 higher than the one it saw, so the socket's shown port
  // must equal its real bound port plus 100.
  cone.portOffset = 100;
  server.SetScript(cone);
  auto client = MakeClient(server);

  std::unique_ptr<plat::UdpSocket> socket;
  ASSERT_TRUE(client->CreateSocket(socket, Address::Loopback(), 0));
  // CreateSocket must return the STUN socket type, because only that type exposes the real bound
  // port next to the shown one.
  auto *stun = dynamic_cast<NAT::SIPSTUNUDPSocket *>(socket.get());
  ASSERT_NE(stun, nullptr);
  Address shown;
  std::uint16_t port = 0;
  ASSERT_TRUE(socket->GetLocalAddress(shown, port));
  EXPECT_EQ(shown, kPublic);
  EXPECT_EQ(port, stun->GetBoundPort() + 100);

  // It is an ordinary socket afterwards: no send address, reads wait.
  Address sendTo;
  // Starts at 1 so the check below proves GetSendAddress writes 0 rather than leaving the value
  // untouched.
  std::uint16_t sendPort = 1;
  socket->GetSendAddress(sendTo, sendPort);
  EXPECT_FALSE(sendTo.IsValid());
  EXPECT_EQ(sendPort, 0);
  plat::UdpSocket peer;
  ASSERT_TRUE(peer.Listen(Address::Loopback(), 0));
  // Sent to the real bound port, not the shown one: after the STUN exchange the socket receives
  // ordinary traffic.
  ASSERT_TRUE(peer.WriteTo("x", 1, Address::Loopback(), stun->GetBoundPort()));
  char c = 0;
  std::size_t got = 0;
  Address from;
  std::uint16_t fromPort = 0;
  ASSERT_TRUE(socket->ReadFrom(&c, 1, got, from, fromPort));
  EXPECT_EQ(c, 'x');

  // A taken interface port fails with its trace.
  TraceLines trace;
  std::unique_ptr<plat::UdpSocket> again;
  // The first socket still holds this port on loopback, so the bind fails.
  EXPECT_FALSE(client->CreateSocket(again, Address::Loopback(), stun->GetBoundPort()));
  EXPECT_TRUE(trace.Has("STUN\tFailed to bind to local UDP interface 127.0.0.1:" +
                        std::to_string(stun->GetBoundPort())));
}

TEST(STUNClient, SymmetricNatSocketsKeepTheirPortAndNeedARange) {
  StunResponder server;
  ASSERT_TRUE(server.IsOpen());
  StunResponder::Script symmetric = Mapped(kPublic);
  symmetric.answerChangeAddress = false;
  symmetric.secondaryOffset = 1;
  server.SetScript(symmetric);
  TraceLines trace;

  auto noRange = MakeClient(server);
  ASSERT_EQ(noRange->GetNatType(false), SIPSTUNClient::SymmetricNat);
  std::unique_ptr<plat::UdpSocket> socket;
  // With no local port range configured (0-0), a symmetric NAT can't get a socket, and the client
  // reports itself unavailable.
  EXPECT_FALSE(noRange->CreateSocket(socket, Address::Loopback(), 0));
  EXPECT_TRUE(trace.Has("STUN\tInvalid local UDP port range 0-0"));
  EXPECT_FALSE(noRange->IsAvailable());

  // Eight free ports starting at an even base, used for both the single-socket and the pair
  // ranges.
  const std::uint16_t base = testsupport::FreeEvenPortRange(8);
  ASSERT_NE(base, 0);
  auto ranged = MakeClient(server, base, std::uint16_t(base + 7), base, std::uint16_t(base + 7));
  ASSERT_EQ(ranged->GetNatType(false), SIPSTUNClient::SymmetricNat);
  ASSERT_TRUE(ranged->CreateSocket(socket, Address::Loopback(), 0));
  auto *stun = dynamic_cast<NAT::SIPSTUNUDPSocket *>(socket.get());
  ASSERT_NE(stun, nullptr);
  Address shown;
  std::uint16_t port = 0;
  socket->GetLocalAddress(shown, port);
  EXPECT_EQ(shown, kPublic);
  // The socket shows the public address with its own bound port, and that port must lie inside the
  // configured range.
  EXPECT_EQ(port, stun->GetBoundPort());
  EXPECT_GE(port, base);
  EXPECT_LE(port, base + 7);
}

TEST(STUNClient, NoSocketsWhereStunCannotHelp) {
  StunResponder server;
  // With the default script the mapped address is the host's own, which makes the NAT open.
  ASSERT_TRUE(server.IsOpen());  // open: the mapping is this host's own
  TraceLines trace;
  auto client = MakeClient(server);
  std::unique_ptr<plat::UdpSocket> a, b;
  EXPECT_FALSE(client->CreateSocket(a, Address::Loopback(), 0));
  EXPECT_TRUE(trace.Has("STUN\tCannot create socket using NAT type Open NAT"));
  EXPECT_FALSE(client->CreateSocketPair(a, b));
  EXPECT_TRUE(trace.Has("STUN\tCannot create socket pair using NAT type Open NAT"));
  EXPECT_FALSE(client->IsAvailable());
}

TEST(STUNClient, SocketPairIsAnEvenPortAndTheNextOne) {
  StunResponder server;
  ASSERT_TRUE(server.IsOpen());
  const std::uint16_t base = testsupport::FreeEvenPortRange(10);
  ASSERT_NE(base, 0);
  struct Case {
    const char *name;
    std::function<std::uint16_t(std::uint16_t)> map;
    bool paired;
  };
  // Worked examples: with kept ports, the local pair 40000/40001 maps to 40000/40001. With a shift
  // of 1001, the odd local port 40001 maps to the even 41002 and the next one to 41003. In the
  // last case 40000 maps to 40000 and 40001 to 40020, so every mapping is even and no adjacent
  // pair exists.
  const Case cases[] = {
      {"kept ports", [](std::uint16_t p) { return p; }, true},
      {"shifted by an odd number", [](std::uint16_t p) { return std::uint16_t(p + 1001); }, true},
      {"every port even", [](std::uint16_t p) { return std::uint16_t((p & ~1u) + (p % 2) * 20); }, false},
  };
  for (const auto &c : cases) {
    StunResponder::Script s = Mapped(kPublic);
    s.mapPort = c.map;
    server.SetScript(s);
    TraceLines trace;
    // Only the pair range is set; the single-socket range stays 0-0.
    auto client = MakeClient(server, base, std::uint16_t(base + 9));
    std::unique_ptr<plat::UdpSocket> first, second;
    ASSERT_EQ(client->CreateSocketPair(first, second), c.paired) << c.name;
    if (!c.paired) {
      EXPECT_TRUE(trace.Has("STUN\tCould not get a pair of adjacent port numbers from NAT")) << c.name;
      continue;
    }
    Address a1, a2;
    std::uint16_t p1 = 0, p2 = 0;
    first->GetLocalAddress(a1, p1);
    second->GetLocalAddress(a2, p2);
    EXPECT_EQ(a1, kPublic) << c.name;
    EXPECT_EQ(a2, kPublic) << c.name;
    // The first mapped port is even and the second is the next one, whichever local ports produced
    // them.
    EXPECT_EQ(p1 % 2, 0) << c.name;
    EXPECT_EQ(p2, p1 + 1) << c.name;
  }
}

// ---------------------------------------------------------------- transport manager

TEST(STUNClient, TransportManagerBuildsTheClientForItsServer) {
  StunResponder server;
  ASSERT_TRUE(server.IsOpen());
  server.SetScript(Mapped(kPublic));
  std::vector<std::string> log;
  // Captures each line the transport writes to its packet log, so the NAT report of every
  // SetSTUNServer call can be checked.
  SIPTransports::SetReadPacketLog([&](const std::string &e) { log.push_back(e); });
  SIPTransports::SIPTransportManager manager(nullptr);
  // SetSTUNServer runs the NAT test immediately and returns its type.
  EXPECT_EQ(manager.SetSTUNServer(server.GetServer(), 0, 0, 0, 0), SIPSTUNClient::ConeNat);
  EXPECT_NE(dynamic_cast<SIPSTUNClient *>(manager.GetNatMethod(Address())), nullptr);
  EXPECT_EQ(manager.GetExternalAddress(), kPublic);

  // The host's own mapping: the client is dropped.
  server.SetScript({});
  EXPECT_EQ(manager.SetSTUNServer(server.GetServer(), 0, 0, 0, 0), SIPSTUNClient::OpenNat);
  EXPECT_EQ(manager.GetNatMethod(Address()), nullptr);
  // What the earlier server taught is forgotten: no public address is used.
  EXPECT_FALSE(manager.GetExternalAddress().IsValid());
  // The hook is cleared before the log is read, so no further entry can be added while it is
  // checked.
  SIPTransports::SetReadPacketLog(nullptr);
  ASSERT_EQ(log.size(), 2u);
  // One entry per SetSTUNServer call. For the open result the external IP is the unset address,
  // printed as 0.0.0.0.
  EXPECT_EQ(log[0], "STUN server \"" + server.GetServer() + "\" replies Cone NAT, external IP 192.0.2.7\r\n");
  EXPECT_EQ(log[1], "STUN server \"" + server.GetServer() + "\" replies Open NAT, external IP 0.0.0.0\r\n");
}

TEST(STUNClient, TransportManagerTestsTheNatOncePerServer) {
  // A server that cannot change its address and names no secondary one: the
  // NAT type stays unknown (0), which the client does not cache.
  StunResponder server;
  ASSERT_TRUE(server.IsOpen());
  StunResponder::Script script = Mapped(kPublic);
  // Without an answer to change-address and without a changed-address attribute, the client has no
  // secondary server to test against.
  script.answerChangeAddress = false;
  script.withChanged = false;
  server.SetScript(script);
  // The factory sets a 100 ms timeout but keeps the default 5 retries, which fixes the request
  // count checked below.
  SIPTransports::SIPTransportManager::SetSTUNClientFactory(
      [](const std::string &text, std::uint16_t base, std::uint16_t max, std::uint16_t pairBase,
         std::uint16_t pairMax) -> std::unique_ptr<plat::NatMethod> {
        auto client = std::make_unique<SIPSTUNClient>(text, base, max, pairBase, pairMax);
        client->SetTimeout(100ms);
        return client;
      });
  std::vector<std::string> log;
  SIPTransports::SetReadPacketLog([&](const std::string &e) { log.push_back(e); });
  {
    SIPTransports::SIPTransportManager manager(nullptr);
    EXPECT_EQ(manager.SetSTUNServer(server.GetServer(), 0, 0, 0, 0), SIPSTUNClient::UnknownNat);
    // An unknown NAT type still leaves the mapped address usable as the external address.
    EXPECT_EQ(manager.GetExternalAddress(), kPublic);
  }
  SIPTransports::SetReadPacketLog(nullptr);
  // Restores the default factory so that later tests build ordinary clients.
  SIPTransports::SIPTransportManager::SetSTUNClientFactory(nullptr);
  // One NAT test: test II asked once, with every retry of that one poll.
  EXPECT_EQ(server.GetChangeAddressRequests(), 5u);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "STUN server \"" + server.GetServer() + "\" replies Unknown NAT, external IP 192.0.2.7\r\n");
}
