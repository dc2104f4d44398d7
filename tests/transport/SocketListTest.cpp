/*
 * These tests cover the UDP listener list: opening a listener on one address or on every
 * interface, choosing the default listener, refusing writes that loop back to its own listener,
 * ending a blocked Read on Close, reading queued datagrams fairly across listeners, and searching
 * for a free port. Interface, route and gateway tables are swapped in through SetNetworkTables and
 * reset to the defaults after each test. Trace lines are collected so the list's log text can be
 * checked. The last tests route listener creation through a transport manager whose client factory
 * returns a fake NAT method, to show how the default listener is ranked.
 */
#include "transport/NetworkTables.h"
#include "transport/SIPTransportManager.h"
#include "transport/SIPUDPSocketList.h"

#include "platform/Trace.h"
#include "support/Ports.h"

#include <gtest/gtest.h>

#include <future>
#include <sys/socket.h>
#include <mutex>
#include <thread>

using namespace SIPTransports;
using plat::Address;

namespace {

// Collects trace lines so tests can see what the list logged.
class TraceLines {
 public:
  TraceLines() {
    // Level 5 lets the list's listener messages reach the observer. The destructor removes the
    // observer before the object is gone, then sets the level to 0.
    plat::Trace::SetLevel(5);
    plat::Trace::SetObserver([this](unsigned, const char *, int, const std::string &text) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(text);
    });
  }
  ~TraceLines() {
    plat::Trace::SetObserver(nullptr);
    plat::Trace::SetLevel(0);
  }
  // Not const, so the mutex does not need to be mutable.
  bool Contains(const std::string &part) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &l : lines_)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Tables of a host with nothing but loopback, as in CI containers.
NetworkTables LoopbackOnlyHost() {
  NetworkTables t;
  t.interfaces = [](std::vector<plat::InterfaceEntry> &table) {
    table = {{"lo", Address::Loopback(), Address(255, 0, 0, 0)}};
    return true;
  };
  t.routes = [](std::vector<plat::RouteEntry> &table) {
    table.clear();
    return true;
  };
  t.gateway = [](Address &) { return false; };
  return t;
}

class SocketList : public ::testing::Test {
 protected:
  // Passing an empty NetworkTables restores the host's real tables for the next test.
  void TearDown() override { SetNetworkTables({}); }
  TraceLines trace;
};

TEST_F(SocketList, ListenOpensOnceAndMarksTheDefault) {
  SIPUDPSocketList list(nullptr);
  const std::uint16_t port = testsupport::FreeUdpPort();
  // A true first argument makes this listener the default.
  ASSERT_TRUE(list.Listen(true, Address::Loopback(), port, false));
  // The list keys its sockets as address:port text.
  const std::string key = "127.0.0.1:" + std::to_string(port);
  EXPECT_TRUE(trace.Contains("Opening Listener at " + key));
  EXPECT_TRUE(trace.Contains("*** LISTENER STARTED *** " + key + " [*** DEFAULT LISTENER ***]"));
  ASSERT_NE(list.GetDefaultListener(), nullptr);
  EXPECT_EQ(list.GetDefaultListener(), list.GetSocket(key));

  // The same address and port again opens nothing.
  EXPECT_TRUE(list.Listen(false, Address::Loopback(), port, false));
  EXPECT_TRUE(trace.Contains("Skipping Listener at " + key));
  EXPECT_EQ(list.GetSocketCount(), 1u);

  // An unset address does nothing and succeeds.
  EXPECT_TRUE(list.Listen(false, Address(), port, false));
  EXPECT_EQ(list.GetSocketCount(), 1u);

  // The receive buffer is at least 32768 bytes.
  int size = 0;
  ASSERT_TRUE(list.GetDefaultListener()->GetOption(SOL_SOCKET, SO_RCVBUF, size));
  EXPECT_GE(size, 32768);
}

TEST_F(SocketList, ListenFailsOnATakenPort) {
  // Holds the port so the list's bind must fail.
  plat::UdpSocket holder;
  ASSERT_TRUE(holder.Listen(Address::Loopback(), 0));
  SIPUDPSocketList list(nullptr);
  EXPECT_FALSE(list.Listen(true, Address::Loopback(), holder.GetPort(), false));
  EXPECT_TRUE(trace.Contains("*** LISTENER FAILED *** 127.0.0.1:" + std::to_string(holder.GetPort()) + " error="));
  EXPECT_EQ(list.GetSocketCount(), 0u);
  // A failed Listen leaves neither a socket nor a default listener behind.
  EXPECT_EQ(list.GetDefaultListener(), nullptr);
}

TEST_F(SocketList, LoopbackOnlyHostHasOneDefaultListener) {
  SetNetworkTables(LoopbackOnlyHost());
  SIPUDPSocketList list(nullptr);
  const std::uint16_t port = testsupport::FreeUdpPort();
  ASSERT_TRUE(list.ListenAll(port, false));
  ASSERT_EQ(list.GetSocketCount(), 1u);
  ASSERT_NE(list.GetDefaultListener(), nullptr);

  Address addr;
  std::uint16_t p = 0;
  ASSERT_TRUE(list.GetListenerAddress(Address(192, 0, 2, 9), addr, p));
  EXPECT_EQ(addr, Address::Loopback());
  EXPECT_EQ(p, port);
  EXPECT_EQ(list.GetSocketForDestination(Address::Loopback(), 0), list.GetDefaultListener());

  // A send with local port 0 goes out once, from the one socket.
  plat::UdpSocket peer;
  ASSERT_TRUE(peer.Listen(Address::Loopback(), 0));
  // Empty local text and port 0 let the list choose the sending socket.
  ASSERT_TRUE(list.Write("hello there", Address::Loopback(), peer.GetPort(), "", 0));
  char buf[64];
  std::size_t got = 0;
  Address from;
  std::uint16_t fromPort = 0;
  ASSERT_TRUE(peer.ReadFrom(buf, sizeof buf, got, from, fromPort));
  EXPECT_EQ(fromPort, port);
  // A short read timeout turns a missing second datagram into a false return instead of a hang.
  peer.SetReadTimeout(100);
  EXPECT_FALSE(peer.ReadFrom(buf, sizeof buf, got, from, fromPort)) << "sent twice";
}

TEST_F(SocketList, ListenAllOpensEveryInterfaceOnOnePort) {
  std::vector<plat::InterfaceEntry> table;
  ASSERT_TRUE(plat::GetInterfaceTable(table));
  SIPUDPSocketList list(nullptr);
  const std::uint16_t port = testsupport::FreeUdpPort();
  ASSERT_TRUE(list.ListenAll(port, false));
  // The list's interface count must match the host's real table.
  EXPECT_TRUE(trace.Contains("Found " + std::to_string(table.size()) + " interfaces"));
  for (const auto &e : table) {
    EXPECT_NE(list.GetSocket(e.address.AsString() + ":" + std::to_string(port)), nullptr) << e.address;
    EXPECT_TRUE(trace.Contains("Found Interface " + e.name + " addr=" + e.address.AsString()));
  }
  // Whatever the host, a default listener exists and loopback is preferred last.
  ASSERT_NE(list.GetDefaultListener(), nullptr);
  Address def;
  list.GetDefaultListener()->GetLocalAddress(def);
  // The default listener is a loopback one only when every interface is loopback.
  bool onlyLoopback = true;
  for (const auto &e : table) onlyLoopback = onlyLoopback && e.address.IsLoopback();
  EXPECT_EQ(def.IsLoopback(), onlyLoopback);

  // A loopback destination is answered with the loopback listener.
  Address addr;
  std::uint16_t p = 0;
  ASSERT_TRUE(list.GetListenerAddress(Address::Loopback(), addr, p));
  EXPECT_EQ(addr, Address::Loopback());
  EXPECT_EQ(p, port);
  // The re-listen flag without sockets fails.
  SIPUDPSocketList empty(nullptr);
  // With no sockets to re-listen on, the re-listen flag makes ListenAll fail.
  EXPECT_FALSE(empty.ListenAll(port, true));
}

TEST_F(SocketList, LoopGuardRefusesOwnAddressAndPort) {
  SIPUDPSocketList list(nullptr);
  const std::uint16_t port = testsupport::FreeUdpPort();
  ASSERT_TRUE(list.Listen(true, Address::Loopback(), port, false));
  // The destination is the list's own listener address and port, so the write is refused with a
  // loop trace.
  EXPECT_FALSE(list.Write("a loop of one", Address::Loopback(), port, "", 0));
  EXPECT_TRUE(trace.Contains("UDP Transport LOOP Detected!!!"));
  // The same loop is refused when the local address and port are given explicitly and the
  // raw-bytes path is used.
  EXPECT_FALSE(list.WriteBytes({1, 2, 3}, Address(127, 0, 0, 1), port, "127.0.0.1", port));
  // The same address on another port is fine; empty data is not sent.
  plat::UdpSocket peer;
  ASSERT_TRUE(peer.Listen(Address::Loopback(), 0));
  EXPECT_TRUE(list.Write("not a loop", Address::Loopback(), peer.GetPort(), "", 0));
  // An empty payload is not sent, and Write reports failure.
  EXPECT_FALSE(list.Write("", Address::Loopback(), peer.GetPort(), "", 0));
}

TEST_F(SocketList, CloseEndsABlockedRead) {
  SIPUDPSocketList list(nullptr);
  ASSERT_TRUE(list.Listen(true, Address::Loopback(), testsupport::FreeUdpPort(), false));
  // Read runs on another thread and blocks because no datagram arrives.
  auto reading = std::async(std::launch::async, [&] {
    char buf[2048];
    Address src, local;
    std::uint16_t sp, lp;
    std::size_t len;
    return list.Read(buf, sizeof buf, src, sp, local, lp, len);
  });
  // Gives the reader time to enter its blocking wait, so that Close interrupts a wait rather than
  // racing the start of Read.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  list.Close();
  // A 5 s limit turns a missed wake-up into a failure instead of a hung test.
  ASSERT_EQ(reading.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(reading.get());
  EXPECT_TRUE(list.IsClosed());
}

// Datagrams that queue up while the reader works are each read once and
// in order, and a listener that gets one datagram does not wait until a
// flooded one has been emptied.
TEST_F(SocketList, QueuedDatagramsAreReadInOrderAndNoListenerWaitsBehindAFloodedOne) {
  SIPUDPSocketList list(nullptr);
  const std::uint16_t port = testsupport::FreeUdpPort();
  const Address second(127, 0, 0, 2);
  ASSERT_TRUE(list.Listen(true, Address::Loopback(), port, false));
  if (!list.Listen(false, second, port, false)) GTEST_SKIP() << "127.0.0.2 cannot be bound here";
  ASSERT_EQ(list.GetSocketCount(), 2u);

  plat::UdpSocket peer;
  ASSERT_TRUE(peer.Listen(Address::Loopback(), 0));
  constexpr int Flood = 60;  // well within the receive buffer
  for (int i = 0; i < Flood; ++i) {
    const std::string text = "flood " + std::to_string(i);
    ASSERT_TRUE(peer.WriteTo(text.data(), text.size(), Address::Loopback(), port));
  }
  const std::string lone = "lone";
  // Sent after all the flood datagrams, so a reader that drained one socket before looking at the
  // next would return it last.
  ASSERT_TRUE(peer.WriteTo(lone.data(), lone.size(), second, port));

  int nextFlood = 0;
  int loneAt = -1;
  // Exactly 61 reads: one per datagram sent. A duplicate or lost datagram breaks the order or the
  // count checks.
  for (int n = 0; n < Flood + 1; ++n) {
    char buf[2048];
    Address src, local;
    std::uint16_t sp = 0, lp = 0;
    std::size_t len = 0;
    ASSERT_TRUE(list.Read(buf, sizeof buf, src, sp, local, lp, len)) << "read " << n;
    const std::string text(buf, len);
    EXPECT_EQ(lp, port);
    if (text == lone) {
      EXPECT_EQ(local, second);
      loneAt = n;
    } else {
      EXPECT_EQ(text, "flood " + std::to_string(nextFlood)) << "read " << n;
      EXPECT_EQ(local, Address::Loopback());
      ++nextFlood;
    }
  }
  EXPECT_EQ(nextFlood, Flood);
  ASSERT_GE(loneAt, 0);
  // An index below 60 means at least one flood datagram was read after the lone one.
  EXPECT_LT(loneAt, Flood) << "the lone datagram waited until the flooded listener was empty";
}

TEST_F(SocketList, FindFirstFreePortSkipsTakenPorts) {
  // Three free neighbours high up; take the first two on loopback, which
  // keeps them from a bind on every interface as well.
  for (std::uint16_t base = 41000; base < 60000; base += 7) {
    plat::UdpSocket a, b;
    if (!a.Listen(Address::Loopback(), base) || !b.Listen(Address(127, 0, 0, 2), std::uint16_t(base + 1))) continue;
    {
      // The third port is only probed and then released, so it must be the first free port the
      // search finds.
      plat::UdpSocket c;
      if (!c.Listen(Address::Loopback(), std::uint16_t(base + 2))) continue;
    }
    // From base to base+5, the first two are held, so base+2 is returned.
    EXPECT_EQ(SIPUDPSocketList::FindFirstFreePort(base, std::uint16_t(base + 5), 10000), base + 2);
    // When every port in the range is taken, the third argument (10000) is returned.
    EXPECT_EQ(SIPUDPSocketList::FindFirstFreePort(base, std::uint16_t(base + 1), 10000), 10000);
    return;
  }
  FAIL() << "no free ports";
}

// The softphone's own range: with 5060 and 5061 taken, 5062 is chosen.
TEST(SipPorts, With5060And5061TakenThe5062IsChosen) {
  plat::UdpSocket a, b;
  if (!a.Listen(Address::Loopback(), 5060) || !b.Listen(Address(127, 0, 0, 2), 5061))
    GTEST_SKIP() << "5060 or 5061 held elsewhere";
  // Taken on one loopback address is taken for a bind on every interface.
  const std::uint16_t chosen = SIPUDPSocketList::FindFirstFreePort();
  // A result above 5062 means 5062 is held by something outside this test.
  if (chosen > 5062) GTEST_SKIP() << "5062 held elsewhere";
  EXPECT_EQ(chosen, 5062);
}

}  // namespace

namespace {

// A socket bound on a loopback address that reports another address as its
// own, as a socket opened through a STUN client reports its public mapping.
class MappedSocket : public plat::UdpSocket {
 public:
  explicit MappedSocket(Address shown) : shown_(shown) {}
  // The port comes from the real bound socket, while the address is the one given at construction.
  bool GetLocalAddress(Address &addr, std::uint16_t &port) const override {
    port = GetPort();
    addr = shown_;
    return true;
  }
  bool GetLocalAddress(Address &addr) const override {
    addr = shown_;
    return true;
  }

 private:
  Address shown_;
};

// Opens every listener on its own loopback address, showing the interface's address.
class MappingNat : public plat::NatMethod {
 public:
  // Type 2 is the index that GetNatTypeString names "Cone NAT", so the name matches the type.
  int GetNatType(bool) override { return 2; }
  std::string GetNatTypeName(bool) override { return "Cone NAT"; }
  bool GetExternalAddress(Address &a, std::chrono::milliseconds) override {
    a = Address(203, 0, 113, 1);
    return true;
  }
  bool CreateSocket(std::unique_ptr<plat::UdpSocket> &socket, const Address &iface, std::uint16_t port) override {
    auto s = std::make_unique<MappedSocket>(iface);
    if (!s->Listen(Address(127, 0, 0, std::uint8_t(2 + next_++)), port)) return false;
    socket = std::move(s);
    return true;
  }

 private:
  // Counts created sockets so that each gets its own loopback address.
  int next_ = 0;
};

struct DefaultCase {
  std::vector<Address> interfaces;
  Address want;
};

class DefaultListener : public ::testing::TestWithParam<DefaultCase> {
 protected:
  // Resets both global hooks: later tests must see the real interface tables and the default STUN
  // client.
  void TearDown() override {
    SetNetworkTables({});
    SIPTransportManager::SetSTUNClientFactory(nullptr);
  }
};

TEST_P(DefaultListener, PublicThenPrivateThenLoopback) {
  const DefaultCase &c = GetParam();
  NetworkTables t;
  t.interfaces = [&c](std::vector<plat::InterfaceEntry> &table) {
    table.clear();
    // Interfaces are named if0, if1 and so on, in table order, with an unset mask.
    for (const auto &a : c.interfaces) table.push_back({"if" + std::to_string(table.size()), a, Address()});
    return true;
  };
  t.routes = [](std::vector<plat::RouteEntry> &table) {
    table.clear();
    return true;
  };
  t.gateway = [](Address &) { return false; };  // no default gateway
  SetNetworkTables(t);
  // The factory ignores the server text and ranges, so the made-up server name is never resolved.
  SIPTransportManager::SetSTUNClientFactory(
      [](const std::string &, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t) {
        return std::make_unique<MappingNat>();
      });
  SIPTransportManager manager(nullptr);
  // SetSTUNServer returns the fake's type, 2.
  ASSERT_EQ(manager.SetSTUNServer("stun.example.test", 0, 0, 0, 0), 2);

  // Given the manager, the list opens its listeners through the fake NAT method.
  SIPUDPSocketList list(&manager);
  ASSERT_TRUE(list.ListenAll(testsupport::FreeUdpPort(), false));
  ASSERT_EQ(list.GetSocketCount(), c.interfaces.size());
  ASSERT_NE(list.GetDefaultListener(), nullptr);
  Address shown;
  // The default listener shows the interface address it was opened for, not the loopback address
  // it is really bound to.
  list.GetDefaultListener()->GetLocalAddress(shown);
  EXPECT_EQ(shown, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, DefaultListener,
    ::testing::Values(
        DefaultCase{{Address(127, 0, 0, 1), Address(192, 168, 1, 20), Address(198, 51, 100, 7)}, Address(198, 51, 100, 7)},
        DefaultCase{{Address(198, 51, 100, 7), Address(127, 0, 0, 1), Address(10, 0, 0, 5)}, Address(198, 51, 100, 7)},
        DefaultCase{{Address(127, 0, 0, 1), Address(192, 168, 1, 20)}, Address(192, 168, 1, 20)},
        DefaultCase{{Address(127, 0, 0, 1)}, Address(127, 0, 0, 1)}));

}  // namespace
