/*
 * Tests Address parsing and classification, UdpSocket sending, binding, select and close, and
 * UdpSocketSet, all on loopback with ports the system picks when listening on port 0. Threaded
 * tests start a blocking select, read or wait through std::async, sleep briefly, then close a
 * socket from the main thread and require the blocked call to return a failure within five
 * seconds. UdpSocketSet is shown to keep a closed socket's port bound until Release.
 */
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

using plat::Address;
using plat::UdpSocket;
using plat::UdpSocketSet;

namespace {

TEST(Address, ParsesPrintsAndClassifies) {
  struct Case { const char *text; bool parses; bool valid; bool loopback; bool rfc1918; };
  const Case cases[] = {
      {"127.0.0.1", true, true, true, false},     {"127.255.1.2", true, true, true, false},
      {"10.1.2.3", true, true, false, true},      {"172.16.0.1", true, true, false, true},
      {"172.31.255.255", true, true, false, true}, {"172.32.0.1", true, true, false, false},
      {"172.15.0.1", true, true, false, false},   {"192.168.1.20", true, true, false, true},
      {"192.169.1.20", true, true, false, false}, {"192.0.2.5", true, true, false, false},
      {"0.0.0.0", true, false, false, false},     {"255.255.255.255", true, false, false, false},
      {"example.com", false, false, false, false}, {"1.2.3", false, false, false, false},
      {"256.1.1.1", false, false, false, false},  {"", false, false, false, false},
  };
  for (const auto &c : cases) {
    Address a;
    EXPECT_EQ(Address::Parse(c.text, a), c.parses) << c.text;
    // The flags are checked after a failed Parse too, so the address left behind must be invalid
    // and in no class.
    EXPECT_EQ(a.IsValid(), c.valid) << c.text;
    EXPECT_EQ(a.IsLoopback(), c.loopback) << c.text;
    EXPECT_EQ(a.IsRFC1918(), c.rfc1918) << c.text;
    if (c.parses) {
      EXPECT_EQ(a.AsString(), c.text);
    }
  }
  EXPECT_EQ(Address(192, 0, 2, 5), Address("192.0.2.5"));
  EXPECT_EQ(Address(192, 0, 2, 5).Byte(0), 192);
  EXPECT_EQ((Address("192.168.7.9") & Address("255.255.255.0")).AsString(), "192.168.7.0");
}

TEST(UdpSocket, SendsAndReadsDatagramsWithTheirRealLength) {
  UdpSocket a, b;
  // Port 0 lets the system pick a free port, which GetPort then reports as non-zero.
  ASSERT_TRUE(a.Listen(Address::Loopback(), 0));
  ASSERT_TRUE(b.Listen(Address::Loopback(), 0));
  ASSERT_NE(a.GetPort(), 0);

  // A NUL inside a datagram is just a byte.
  const char data[] = "abc\0def";
  // Sends 7 bytes where strlen would stop at 3, so the length argument alone decides the
  // datagram's size.
  ASSERT_TRUE(a.WriteTo(data, 7, Address::Loopback(), b.GetPort()));
  char buf[64];
  std::size_t got = 0;
  Address from;
  std::uint16_t port = 0;
  ASSERT_TRUE(b.ReadFrom(buf, sizeof buf, got, from, port));
  EXPECT_EQ(got, 7u);
  EXPECT_EQ(std::memcmp(buf, data, 7), 0);
  EXPECT_EQ(from, Address::Loopback());
  EXPECT_EQ(port, a.GetPort());

  // An oversized datagram reports its full length.
  std::string big(3000, 'x');
  ASSERT_TRUE(a.WriteTo(big.data(), big.size(), Address::Loopback(), b.GetPort()));
  // The 3000-byte datagram cannot fit the 64-byte buffer, yet got reports 3000, the datagram's
  // real length, so a caller must compare got with the buffer size.
  ASSERT_TRUE(b.ReadFrom(buf, sizeof buf, got, from, port));
  EXPECT_EQ(got, 3000u);
}

TEST(UdpSocket, BindsWithoutAddressReuse) {
  UdpSocket a, b;
  ASSERT_TRUE(a.Listen(Address::Loopback(), 0));
  // A second bind to a's port must fail, and the option read back as 0 confirms a did not set
  // address reuse.
  EXPECT_FALSE(b.Listen(Address::Loopback(), a.GetPort()));
  EXPECT_NE(b.GetErrorNumber(), 0);
  EXPECT_FALSE(b.GetErrorText().empty());
  int reuse = -1;
  ASSERT_TRUE(a.GetOption(SOL_SOCKET, SO_REUSEADDR, reuse));
  EXPECT_EQ(reuse, 0);
  // After closing, the port is free again.
  const std::uint16_t port = a.GetPort();
  // Closing a releases its port, so b can now bind it.
  a.Close();
  EXPECT_TRUE(b.Listen(Address::Loopback(), port));
}

TEST(UdpSocket, CloseWakesBlockedSelectAndRead) {
  UdpSocket a, b;
  ASSERT_TRUE(a.Listen(Address::Loopback(), 0));
  ASSERT_TRUE(b.Listen(Address::Loopback(), 0));
  // Both calls run on their own threads and may or may not be blocked when b is closed.
  auto selecting = std::async(std::launch::async, [&] {
    std::vector<UdpSocket *> ready;
    return UdpSocket::Select({&a, &b}, ready);
  });
  auto reading = std::async(std::launch::async, [&] {
    char buf[16];
    std::size_t got;
    Address from;
    std::uint16_t port;
    return b.ReadFrom(buf, sizeof buf, got, from, port);
  });
  // Whether they already block or not, the close ends both with a failure
  // (a select that had returned early would report a ready socket).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  b.Close();
  // The bounded waits turn a hang into a test failure instead of stalling the run.
  ASSERT_EQ(selecting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  ASSERT_EQ(reading.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(selecting.get());
  EXPECT_FALSE(reading.get());
  EXPECT_FALSE(b.IsOpen());
  // A closed socket neither sends nor selects, and closing twice is harmless.
  EXPECT_FALSE(b.WriteTo("x", 1, Address::Loopback(), a.GetPort()));
  std::vector<UdpSocket *> ready;
  EXPECT_FALSE(UdpSocket::Select({&b}, ready, 0));
  b.Close();
}

TEST(UdpSocket, SelectReportsReadySocketsAndTimesOut) {
  UdpSocket a, b, c;
  ASSERT_TRUE(a.Listen(Address::Loopback(), 0));
  ASSERT_TRUE(b.Listen(Address::Loopback(), 0));
  ASSERT_TRUE(c.Listen(Address::Loopback(), 0));
  std::vector<UdpSocket *> ready;
  // Nothing has been sent yet, so a 20 ms select times out and returns false.
  EXPECT_FALSE(UdpSocket::Select({&a, &b}, ready, 20));
  ASSERT_TRUE(c.WriteTo("hello", 5, Address::Loopback(), b.GetPort()));
  ASSERT_TRUE(UdpSocket::Select({&a, &b}, ready, 2000));
  // Only b received a datagram, so ready holds exactly b.
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0], &b);

  // With a 20 ms read timeout and nothing sent to c, ReadFrom fails and records ETIMEDOUT.
  c.SetReadTimeout(20);
  char buf[8];
  std::size_t got;
  Address from;
  std::uint16_t port;
  EXPECT_FALSE(c.ReadFrom(buf, sizeof buf, got, from, port));
  EXPECT_EQ(c.GetErrorNumber(), ETIMEDOUT);
}

// The thread that reads keeps its sockets' descriptors: a wait is one poll
// and a datagram one read; a close from another thread wakes the wait, and
// the port stays taken until the holder lets the socket go.
TEST(UdpSocketSet, WaitsReadsAndWakesOnClose) {
  UdpSocket a, b, c;
  ASSERT_TRUE(a.Listen(Address::Loopback(), 0));
  ASSERT_TRUE(b.Listen(Address::Loopback(), 0));
  ASSERT_TRUE(c.Listen(Address::Loopback(), 0));
  UdpSocketSet set;
  // The readable flags follow the order given to Hold: index 0 is a, index 1 is b.
  ASSERT_TRUE(set.Hold({&a, &b}));
  bool readable[UdpSocketSet::MaxSockets];
  EXPECT_EQ(set.Wait(readable, 20), UdpSocketSet::WaitResult::TimedOut);

  ASSERT_TRUE(c.WriteTo("hello", 5, Address::Loopback(), b.GetPort()));
  ASSERT_EQ(set.Wait(readable, 2000), UdpSocketSet::WaitResult::Ready);
  EXPECT_FALSE(readable[0]);
  EXPECT_TRUE(readable[1]);
  char buf[8];
  std::size_t got = 0;
  Address from;
  std::uint16_t port = 0;
  // Reads by index into the held set, here from b.
  ASSERT_TRUE(set.ReadFrom(1, buf, sizeof buf, got, from, port));
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(port, c.GetPort());
  // A read does not wait: with nothing there it fails at once.
  EXPECT_FALSE(set.ReadFrom(1, buf, sizeof buf, got, from, port));
  // The failure is recorded on socket b, not on the set.
  EXPECT_EQ(b.GetErrorNumber(), EAGAIN);

  auto waiting = std::async(std::launch::async, [&] {
    bool ready[UdpSocketSet::MaxSockets];
    return set.Wait(ready);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Closing b from this thread must end the other thread's Wait with Closed rather than leave it
  // blocked.
  b.Close();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), UdpSocketSet::WaitResult::Closed);
  EXPECT_FALSE(b.IsOpen());

  UdpSocket d;
  // b is closed, yet its port stays bound while the set holds it; after Release the same port can
  // be taken.
  EXPECT_FALSE(d.Listen(Address::Loopback(), b.GetPort()));
  set.Release();
  EXPECT_TRUE(d.Listen(Address::Loopback(), b.GetPort()));
  // A closed socket cannot be held.
  EXPECT_FALSE(set.Hold({&a, &b}));
  EXPECT_FALSE(set.IsHeld());
}

}  // namespace
