/*
 * Tests TcpListener and TcpSocket against a plain POSIX client socket on the loopback address. A
 * listener on port 0 gets a free port from the system, reported by GetPort, and Accept returns the
 * server end of a connection as a TcpSocket. The cases cover reading and writing, timeouts with
 * their errno values, end of stream, Close waking a blocked Accept or Read on another thread, and
 * a failed listen on a port in use.
 */
#include "platform/TcpSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using plat::Address;
using plat::TcpListener;
using plat::TcpSocket;

namespace {

int ConnectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(TcpSocket, AcceptsReadsWritesAndSeesTheEnd) {
  // Port 0 asks the system for a free port, so GetPort must then report a nonzero one.
  TcpListener listener(0, Address::Loopback());
  ASSERT_TRUE(listener.Listen(5, false));
  ASSERT_NE(listener.GetPort(), 0);
  const int client = ConnectTo(listener.GetPort());
  ASSERT_GE(client, 0);
  std::unique_ptr<TcpSocket> s = listener.Accept();
  ASSERT_NE(s, nullptr);
  Address peer;
  std::uint16_t peerPort = 0;
  ASSERT_TRUE(s->GetPeerAddress(peer, peerPort));
  EXPECT_EQ(peer, Address::Loopback());

  ASSERT_EQ(::send(client, "hello", 5, 0), 5);
  char buf[16];
  std::size_t got = 0;
  // The last argument is a limit in milliseconds, and got receives the byte count.
  ASSERT_TRUE(s->Read(buf, sizeof buf, got, 5000));
  EXPECT_EQ(std::string(buf, got), "hello");
  ASSERT_TRUE(s->Write("back", 4, 5000));
  ASSERT_EQ(::recv(client, buf, sizeof buf, 0), 4);

  // Nothing waiting: a read with a limit times out, one that does not wait says so.
  EXPECT_FALSE(s->Read(buf, sizeof buf, got, 50));
  EXPECT_EQ(s->GetErrorNumber(), ETIMEDOUT);
  EXPECT_FALSE(s->ReadAvailable(buf, sizeof buf, got));
  EXPECT_EQ(s->GetErrorNumber(), EAGAIN);

  ::close(client);
  // End of stream is a successful read of zero bytes rather than a failure, so callers must check
  // got.
  ASSERT_TRUE(s->Read(buf, sizeof buf, got, 5000));
  EXPECT_EQ(got, 0u);  // the end of the stream
}

TEST(TcpSocket, CloseWakesBlockedAcceptAndRead) {
  TcpListener listener(0, Address::Loopback());
  ASSERT_TRUE(listener.Listen(5, false));
  auto accepting = std::async(std::launch::async, [&] { return listener.Accept(); });
  // Still pending after 100 ms shows that Accept really blocks before Close runs.
  EXPECT_EQ(accepting.wait_for(100ms), std::future_status::timeout);
  listener.Close();
  ASSERT_EQ(accepting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(accepting.get(), nullptr);
  EXPECT_FALSE(listener.IsOpen());
  // The woken Accept leaves EBADF as the error, and the listener reports itself closed.
  EXPECT_EQ(listener.GetErrorNumber(), EBADF);

  TcpListener second(0, Address::Loopback());
  ASSERT_TRUE(second.Listen(5, false));
  const int client = ConnectTo(second.GetPort());
  std::shared_ptr<TcpSocket> s = second.Accept();
  ASSERT_NE(s, nullptr);
  auto reading = std::async(std::launch::async, [&] {
    char buf[8];
    std::size_t got = 0;
    // A limit of -1 waits with no end, so only Close can finish this read.
    return s->Read(buf, sizeof buf, got, -1);
  });
  EXPECT_EQ(reading.wait_for(100ms), std::future_status::timeout);
  s->Close();
  ASSERT_EQ(reading.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(reading.get());
  // A closed socket refuses writes as well.
  EXPECT_FALSE(s->Write("x", 1, 100));
  ::close(client);
}

TEST(TcpSocket, ListenFailsOnAPortInUseWithoutReuse) {
  TcpListener first(0, Address::Loopback());
  ASSERT_TRUE(first.Listen(5, false));
  // Binding to the port of a listener that is still open must fail with EADDRINUSE and leave the
  // second listener closed.
  TcpListener second(first.GetPort(), Address::Loopback());
  EXPECT_FALSE(second.Listen(5, false));
  EXPECT_EQ(second.GetErrorNumber(), EADDRINUSE);
  EXPECT_FALSE(second.IsOpen());
}

}  // namespace
