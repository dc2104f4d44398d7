#include "platform/ClosableDescriptor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using plat::ClosableDescriptor;

namespace {

// One end of a fresh socket pair in the descriptor; the other end is returned.
int AdoptPairEnd(ClosableDescriptor &d) {
  int ends[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
  if (!d.Adopt(ends[0])) {
    ::close(ends[1]);
    return -1;
  }
  return ends[1];
}

ino_t InodeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

TEST(ClosableDescriptor, WaitsForEventsAndTimesOut) {
  ClosableDescriptor d;
  const int peer = AdoptPairEnd(d);
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(d.IsOpen());
  {
    ClosableDescriptor::Use use(d);
    ASSERT_GE(use.fd(), 0);
    EXPECT_EQ(d.Wait(use.fd(), POLLIN, 50), 0);
    EXPECT_EQ(d.GetErrorNumber(), ETIMEDOUT);
    ASSERT_EQ(::write(peer, "x", 1), 1);
    EXPECT_EQ(d.Wait(use.fd(), POLLIN, 5000), 1);
  }
  // With no user, a close releases the descriptor at once; closing again is harmless.
  d.Close();
  EXPECT_FALSE(d.IsOpen());
  EXPECT_FALSE(d.IsHeld());
  d.Close();
  EXPECT_EQ(d.Acquire(), -1);
  EXPECT_EQ(d.GetErrorNumber(), EBADF);
  EXPECT_EQ(d.GetErrorText(), std::strerror(EBADF));
  // Once released, it takes a new descriptor.
  const int second = AdoptPairEnd(d);
  ASSERT_GE(second, 0);
  EXPECT_TRUE(d.IsOpen());
  EXPECT_EQ(d.GetErrorNumber(), 0);
  ::close(second);
  ::close(peer);
}

TEST(ClosableDescriptor, CloseWakesAWaiterAndKeepsTheDescriptorUntilTheLastUserLeaves) {
  ClosableDescriptor d;
  const int peer = AdoptPairEnd(d);
  ASSERT_GE(peer, 0);
  const int fd = d.Acquire();  // this thread is a user too
  ASSERT_GE(fd, 0);
  const ino_t inode = InodeOf(fd);
  ASSERT_NE(inode, 0u);

  auto waiting = std::async(std::launch::async, [&] {
    ClosableDescriptor::Use use(d);
    if (use.fd() < 0) return -2;
    return d.Wait(use.fd(), POLLIN, -1);
  });
  // Whether it already waits or not, the close ends its wait as closed.
  d.Close();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  const int result = waiting.get();
  EXPECT_TRUE(result == -1 || result == -2) << result;

  // Closed but still in use here: the number stays this socket's, and a new
  // descriptor is refused (and closed) rather than put in its place.
  EXPECT_FALSE(d.IsOpen());
  EXPECT_TRUE(d.IsHeld());
  EXPECT_EQ(InodeOf(fd), inode);
  EXPECT_EQ(d.Acquire(), -1);
  int spare[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, spare), 0);
  EXPECT_FALSE(d.Adopt(spare[0]));
  EXPECT_EQ(d.GetErrorNumber(), EISCONN);
  EXPECT_EQ(::fcntl(spare[0], F_GETFD), -1);
  ::close(spare[1]);
  EXPECT_EQ(InodeOf(fd), inode);

  // The last user out closes it.
  d.Release();
  EXPECT_FALSE(d.IsHeld());
  EXPECT_NE(InodeOf(fd), inode);
  ::close(peer);
}

}  // namespace
