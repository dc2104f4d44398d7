/*
 * Tests the SIP transport manager through its public calls: how it picks a transport kind for a
 * message, how it keeps at most one UDP listener and refuses the other kinds, how each write that
 * fails or finishes reaches the stack notifier, how a STUN client's answer changes the addresses
 * it hands out, and how terminate closes its transports. Each test builds a manager around a
 * Collected notifier, which records event types under a mutex so that sending threads and the test
 * body can share it. STUN answers come from FakeStun through the manager's static client factory,
 * which each test that sets it puts back to null at its end, as it does with the read packet log.
 */
#include "transport/PacketLog.h"
#include "transport/SIPTransportManager.h"
#include "transport/SIPUDPTransport.h"

#include "parser/SIPMessage.h"
#include "support/Ports.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace SIPTransports;
using plat::Address;
using SIPParser::SIPMessage;

namespace {

// Records the type of every reported event in arrival order; the lock is needed because sends from
// several threads may report at once, as in the terminate race below.
struct Collected {
  std::mutex mutex;
  std::vector<std::int32_t> types;
  // The notifier keeps this Collected by pointer, so it must outlive the manager; each test
  // declares it before the manager, so it is destroyed after it.
  SIPTransportManager::StackNotifier Notifier() {
    return [this](SIPTransportManager &, std::unique_ptr<SIPTransportEvent> e) {
      std::lock_guard<std::mutex> lock(mutex);
      types.push_back(e->GetType());
    };
  }
};

std::unique_ptr<SIPTransportEvent> Event(std::int32_t type, const std::string &text) {
  return std::make_unique<SIPTransportEvent>(type, std::make_unique<SIPMessage>(text));
}

// The request URI asks for TCP while the Via says UDP, so the cases below can show which one
// decides.
const char *kOptions =
    "OPTIONS sip:bob@192.0.2.10;transport=TCP SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK1\r\n"
    "Call-ID: t1\r\nCSeq: 1 OPTIONS\r\nFrom: <sip:a@x>;tag=1\r\nTo: <sip:b@y>\r\n\r\n";

TEST(TransportManager, TransportTypeOfMessages) {
  struct Case { const char *text; std::int32_t want; };
  // Read across the cases, requests take the number from the transport parameter of the request
  // URI, responses take it from the Via, and 3 is expected when neither gives one.
  const Case cases[] = {
      {kOptions, 1},
      {"OPTIONS sip:bob@192.0.2.10 SIP/2.0\r\nCall-ID: t1\r\nCSeq: 1 OPTIONS\r\n\r\n", 3},
      {"OPTIONS sip:bob@192.0.2.10;transport=tls SIP/2.0\r\nCall-ID: t1\r\nCSeq: 1 OPTIONS\r\n\r\n", 2},
      {"SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK1\r\nCall-ID: t\r\nCSeq: 1 OPTIONS\r\n\r\n", 0},
      {"SIP/2.0 200 OK\r\nCall-ID: t\r\nCSeq: 1 OPTIONS\r\n\r\n", 3},
  };
  for (const auto &c : cases) {
    // The selector is the plain Send in every case, so only the message text can change the
    // answer.
    SIPTransportEvent e(SIPTransportEvent::Send, std::make_unique<SIPMessage>(c.text));
    EXPECT_EQ(SIPTransportManager::GetTransportType(e), c.want) << c.text;
  }
}

TEST(TransportManager, OneTransportPerKindAndOnlyUDP) {
  Collected events;
  SIPTransportManager manager(events.Notifier());
  EXPECT_EQ(manager.IsUDPListening(), 0);
  const std::uint16_t port = testsupport::FreeUdpPort();
  ASSERT_TRUE(manager.ListenOn(SIPTransport::UDP, Address::Loopback(), port, false));
  EXPECT_EQ(manager.IsUDPListening(), 1);
  SIPTransport *first = manager.GetTransport(SIPTransport::UDP);
  // A second UDP listen, even on another free port, is refused, and the first transport stays in
  // place.
  EXPECT_FALSE(manager.Listen(SIPTransport::UDP, "127.0.0.1", testsupport::FreeUdpPort(), false));
  EXPECT_EQ(manager.GetTransport(SIPTransport::UDP), first);
  // TCP and TLS listeners are refused whatever the last flag is, so only the UDP kind ever opens.
  EXPECT_FALSE(manager.Listen(SIPTransport::TCP, "*", port, false));
  EXPECT_FALSE(manager.Listen(SIPTransport::TLS, "*", port, false));
  EXPECT_FALSE(manager.Listen(SIPTransport::TCP, "*", port, true));
  EXPECT_EQ(first->GetListenPort(), port);
  EXPECT_EQ(first->GetInterfaceText(), "127.0.0.1");

  Address addr;
  std::uint16_t p = 0;
  // Toward a loopback remote the UDP listener reports its own bound address and port; there is no
  // TCP listener, so that lookup fails.
  EXPECT_TRUE(manager.GetListenerAddress(SIPTransport::UDP, Address::Loopback(), addr, p));
  EXPECT_EQ(addr, Address::Loopback());
  EXPECT_EQ(p, port);
  EXPECT_FALSE(manager.GetListenerAddress(SIPTransport::TCP, Address::Loopback(), addr, p));
  // Terminate returns true when repeated, and afterwards no transport is left.
  EXPECT_TRUE(manager.Terminate());
  EXPECT_TRUE(manager.Terminate());
  EXPECT_EQ(manager.GetTransport(SIPTransport::UDP), nullptr);
}

TEST(TransportManager, WritesToMissingTransportsAreWriteErrors) {
  Collected events;
  SIPTransportManager manager(events.Notifier());
  // Nothing listens yet: no UDP transport either. The literal target has no
  // TCP record, so the manager's own choice falls back to UDP.
  EXPECT_FALSE(manager.EnqueueWrite(Event(SIPTransportEvent::Send, kOptions)));
  // Each explicit selector fails and reports the write error of its own kind, in the order the
  // calls are made.
  EXPECT_FALSE(manager.EnqueueWrite(Event(SIPTransportEvent::TCPSend, kOptions)));
  EXPECT_FALSE(manager.EnqueueWrite(Event(SIPTransportEvent::TLSSend, kOptions)));
  EXPECT_FALSE(manager.EnqueueWrite(Event(SIPTransportEvent::UDPSend, kOptions)));
  // An unknown selector is refused without a report.
  EXPECT_FALSE(manager.EnqueueWrite(Event(6, kOptions)));
  std::lock_guard<std::mutex> lock(events.mutex);
  // Four reports for five refused writes: the plain Send shows up as a UDP error, and selector 6
  // adds none.
  EXPECT_EQ(events.types, (std::vector<std::int32_t>{SIPTransportEvent::UDPWriteError, SIPTransportEvent::TCPWriteError,
                                                     SIPTransportEvent::TLSWriteError, SIPTransportEvent::UDPWriteError}));
}

// A STUN client stand-in with a fixed answer.
class FakeStun : public plat::NatMethod {
 public:
  // Answers every query from the two fixed values; the external address counts as found only when
  // it is valid, which the "no address learnt" case below relies on.
  FakeStun(int type, Address external) : type_(type), external_(external) {}
  int GetNatType(bool) override { return type_; }
  std::string GetNatTypeName(bool) override { return type_ == 1 ? "Open NAT" : "Cone NAT"; }
  bool GetExternalAddress(Address &a, std::chrono::milliseconds) override {
    a = external_;
    return external_.IsValid();
  }
  // Socket creation always fails, so no test here can get a socket from this client.
  bool CreateSocket(std::unique_ptr<plat::UdpSocket> &, const Address &, std::uint16_t) override { return false; }

 private:
  int type_;
  Address external_;
};

TEST(TransportManager, StunServerAndAddressTranslation) {
  Collected events;
  SIPTransportManager manager(events.Notifier());
  std::vector<std::string> log;
  SetReadPacketLog([&](const std::string &e) { log.push_back(e); });

  // No factory is set yet, so an empty server gives type 0 and no NAT method.
  EXPECT_EQ(manager.SetSTUNServer("", 0, 0, 0, 0), 0);
  EXPECT_EQ(manager.GetNatMethod(Address()), nullptr);

  int type = 1;
  SIPTransportManager::SetSTUNClientFactory(
      [&](const std::string &, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t) {
        return std::make_unique<FakeStun>(type, Address(203, 0, 113, 50));
      });
  // Open NAT: the client is dropped and local addresses stay.
  EXPECT_EQ(manager.SetSTUNServer("stun.example.test", 10000, 20000, 30000, 40000), 1);
  EXPECT_EQ(manager.GetNatMethod(Address()), nullptr);
  Address local = Address::Loopback();
  EXPECT_FALSE(manager.TranslateAddress(local, Address(198, 51, 100, 1)));

  // Cone NAT: the external address is learned and used toward remote hosts only.
  type = 2;
  EXPECT_EQ(manager.SetSTUNServer("stun.example.test", 10000, 20000, 30000, 40000), 2);
  EXPECT_NE(manager.GetNatMethod(Address()), nullptr);
  // The NAT method is handed out for an unset remote but not for a loopback one.
  EXPECT_EQ(manager.GetNatMethod(Address::Loopback()), nullptr);
  EXPECT_EQ(manager.GetExternalAddress(), Address(203, 0, 113, 50));
  local = Address::Loopback();
  EXPECT_TRUE(manager.TranslateAddress(local, Address(198, 51, 100, 1)));
  EXPECT_EQ(local, Address(203, 0, 113, 50));
  local = Address::Loopback();
  // A loopback destination is not translated, and the address it was given is left as it was.
  EXPECT_FALSE(manager.TranslateAddress(local, Address(127, 0, 0, 1)));
  EXPECT_EQ(local, Address::Loopback());

  SIPTransportManager::SetSTUNClientFactory(nullptr);
  SetReadPacketLog(nullptr);
  // The three SetSTUNServer calls leave two log entries, and the second one describes the cone
  // answer with the learned address.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], "STUN server \"stun.example.test\" replies Cone NAT, external IP 203.0.113.50\r\n");
}

// Four threads each enqueue 100 sends (400 in all) while Terminate runs 2 ms in, so some sends
// race the shutdown.
TEST(TransportManager, SendsDuringTerminateAreEachReportedOnce) {
  Collected events;
  SIPTransportManager manager(events.Notifier());
  ASSERT_TRUE(manager.Listen(SIPTransport::UDP, "127.0.0.1", testsupport::FreeUdpPort(), false));
  plat::UdpSocket sink;
  ASSERT_TRUE(sink.Listen(Address::Loopback(), 0));
  const std::string text = "OPTIONS sip:bob@127.0.0.1:" + std::to_string(sink.GetPort()) +
                           " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK7\r\n"
                           "Call-ID: t2\r\nCSeq: 1 OPTIONS\r\nFrom: <sip:a@x>;tag=1\r\nTo: <sip:b@y>\r\n\r\n";
  constexpr int kThreads = 4, kEach = 100;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) manager.EnqueueWrite(Event(SIPTransportEvent::Send, text));
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  manager.Terminate();
  // Joining first makes sure every EnqueueWrite call has returned before the reports are counted.
  for (auto &t : senders) t.join();
  // Written or failed, every message is reported exactly once.
  std::lock_guard<std::mutex> lock(events.mutex);
  // 4 × 100 = 400 reports: none is lost and none is doubled, whichever way each send ended.
  EXPECT_EQ(events.types.size(), std::size_t(kThreads * kEach));
  for (auto type : events.types)
    EXPECT_TRUE(type == SIPTransportEvent::UDPWritten || type == SIPTransportEvent::UDPWriteError) << type;
}

TEST(TransportManager, TerminateClosesTransportsOpenedAfterAnEarlierTerminate) {
  Collected events;
  SIPTransportManager manager(events.Notifier());
  ASSERT_TRUE(manager.Listen(SIPTransport::UDP, "127.0.0.1", testsupport::FreeUdpPort(), false));
  EXPECT_TRUE(manager.Terminate());
  // Listening again after a terminate (a user agent initialised again) gives
  // a new transport, which the next terminate must close as well.
  const std::uint16_t port = testsupport::FreeUdpPort();
  ASSERT_TRUE(manager.Listen(SIPTransport::UDP, "127.0.0.1", port, false));
  ASSERT_NE(manager.GetTransport(SIPTransport::UDP), nullptr);
  EXPECT_TRUE(manager.Terminate());
  EXPECT_EQ(manager.GetTransport(SIPTransport::UDP), nullptr);
  EXPECT_EQ(manager.IsUDPListening(), 0);
  // Binding the same port again shows that the second terminate released the second transport's
  // socket.
  plat::UdpSocket rebind;
  EXPECT_TRUE(rebind.Listen(Address::Loopback(), port)) << "the second transport still holds its port";
}

TEST(TransportManager, FailedListenLeavesNothingBehind) {
  Collected events;
  SIPTransportManager manager(events.Notifier());
  plat::UdpSocket holder;
  ASSERT_TRUE(holder.Listen(Address::Loopback(), 0));
  // The holder socket already owns the port, so this listen must fail.
  EXPECT_FALSE(manager.Listen(SIPTransport::UDP, "127.0.0.1", holder.GetPort(), false));
  EXPECT_EQ(manager.GetTransport(SIPTransport::UDP), nullptr);
  EXPECT_EQ(manager.IsUDPListening(), 0);

  // With no working transport a send is a write error, reported at once.
  plat::UdpSocket sink;
  ASSERT_TRUE(sink.Listen(Address::Loopback(), 0));
  const std::string text = "OPTIONS sip:bob@127.0.0.1:" + std::to_string(sink.GetPort()) +
                           " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK8\r\n"
                           "Call-ID: t3\r\nCSeq: 1 OPTIONS\r\nFrom: <sip:a@x>;tag=1\r\nTo: <sip:b@y>\r\n\r\n";
  EXPECT_FALSE(manager.EnqueueWrite(Event(SIPTransportEvent::Send, text)));
  // A plain Send and an explicit UDP send each report a UDP write error while no transport works.
  EXPECT_FALSE(manager.EnqueueWrite(Event(SIPTransportEvent::UDPSend, text)));
  {
    std::lock_guard<std::mutex> lock(events.mutex);
    EXPECT_EQ(events.types,
              (std::vector<std::int32_t>{SIPTransportEvent::UDPWriteError, SIPTransportEvent::UDPWriteError}));
    events.types.clear();
  }

  // A later listen on a free port works, and so do sends through it.
  ASSERT_TRUE(manager.Listen(SIPTransport::UDP, "127.0.0.1", testsupport::FreeUdpPort(), false));
  EXPECT_EQ(manager.IsUDPListening(), 1);
  EXPECT_TRUE(manager.EnqueueWrite(Event(SIPTransportEvent::Send, text)));
  // The timeout keeps the read from blocking forever if the datagram never arrives.
  sink.SetReadTimeout(5000);
  char buffer[2048];
  std::size_t got = 0;
  Address from;
  std::uint16_t fromPort = 0;
  EXPECT_TRUE(sink.ReadFrom(buffer, sizeof buffer, got, from, fromPort));
}

TEST(TransportManager, ChangingTheStunServerForgetsTheOldExternalAddress) {
  struct Case {
    const char *name;
    std::string server;
    int type;
    bool answersAddress;
  };
  const Case cases[] = {
      {"open NAT", "stun.example.test", 1, true},
      {"blocked", "stun.example.test", 7, true},
      {"no address learnt", "stun.example.test", 2, false},
      {"no server", "", 0, true},
  };
  int type = 2;
  bool answersAddress = true;
  SIPTransportManager::SetSTUNClientFactory(
      [&](const std::string &, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t) -> std::unique_ptr<plat::NatMethod> {
        // An invalid address makes the fake's GetExternalAddress fail, so nothing can be learned.
        if (!answersAddress) return std::make_unique<FakeStun>(type, Address());
        return std::make_unique<FakeStun>(type, Address(203, 0, 113, 50));
      });
  Collected events;
  SIPTransportManager manager(events.Notifier());
  ASSERT_TRUE(manager.Listen(SIPTransport::UDP, "127.0.0.1", testsupport::FreeUdpPort(), false));
  const Address remote(198, 51, 100, 1);
  for (const Case &c : cases) {
    type = 2;
    answersAddress = true;
    ASSERT_EQ(manager.SetSTUNServer("stun.example.test", 0, 0, 0, 0), 2);
    ASSERT_EQ(manager.GetExternalAddress(), Address(203, 0, 113, 50)) << c.name;

    type = c.type;
    answersAddress = c.answersAddress;
    // The empty server expects 0, the type that SetSTUNServer returned for an empty server in the
    // test above.
    EXPECT_EQ(manager.SetSTUNServer(c.server, 0, 0, 0, 0), c.type) << c.name;
    EXPECT_FALSE(manager.GetExternalAddress().IsValid()) << c.name;
    Address address;
    std::uint16_t port = 0;
    // With the old external address forgotten, a remote host is given the untranslated loopback
    // listener address.
    EXPECT_TRUE(manager.GetListenerAddress(SIPTransport::UDP, remote, address, port)) << c.name;
    EXPECT_EQ(address, Address::Loopback()) << c.name;
  }
  SIPTransportManager::SetSTUNClientFactory(nullptr);
}

}  // namespace
