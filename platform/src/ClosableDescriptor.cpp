/*
 * Lets one thread close a descriptor that other threads are blocked on. Adopt pairs the descriptor
 * with an eventfd. Users bracket their use with Acquire and Release, and block only through Wait,
 * which polls the descriptor together with that eventfd. Close marks the descriptor closed and
 * signals the eventfd, and the last Release actually closes both descriptors.
 */
#include "platform/ClosableDescriptor.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace plat {

// The destructor closes both descriptors at once, whatever users_ says.
ClosableDescriptor::~ClosableDescriptor() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  CloseLocked();
}

// The eventfd is made before taking the lock, and errno is saved at once because later calls may
// change it. The fd passes to this object even on failure: it is closed then.
bool ClosableDescriptor::Adopt(int fd) {
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const int err = errno;
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ >= 0 || wake < 0) {
    SetError(wake < 0 ? err : EISCONN);
    ::close(fd);
    if (wake >= 0) ::close(wake);
    return false;
  }
  fd_ = fd;
  wakeFd_ = wake;
  closed_ = false;
  users_ = 0;
  SetError(0);
  return true;
}

bool ClosableDescriptor::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fd_ >= 0 && !closed_;
}

bool ClosableDescriptor::IsHeld() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fd_ >= 0;
}

void ClosableDescriptor::CloseLocked() {
  if (fd_ >= 0) ::close(fd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  fd_ = -1;
  wakeFd_ = -1;
}

void ClosableDescriptor::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Closing twice, or closing with nothing held, only marks the descriptor closed.
  if (closed_ || fd_ < 0) {
    closed_ = true;
    return;
  }
  closed_ = true;
  if (users_ == 0) {
    CloseLocked();
    return;
  }
  // Somebody is using it: wake them; the last one out closes.
  const std::uint64_t one = 1;
  // Nothing reads the counter back, so the eventfd stays readable, and every later Wait returns at
  // once as well.
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

int ClosableDescriptor::Acquire() {
  std::lock_guard<std::mutex> lock(mutex_);
  // After Close, new users are refused with EBADF even while earlier ones still hold the
  // descriptor.
  if (closed_ || fd_ < 0) {
    SetError(EBADF);
    return -1;
  }
  ++users_;
  return fd_;
}

void ClosableDescriptor::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Each Release must follow a successful Acquire; the one that brings users_ to zero after a
  // Close does the closing.
  if (--users_ == 0 && closed_) CloseLocked();
}

int ClosableDescriptor::WakeDescriptor() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wakeFd_;
}

int ClosableDescriptor::Wait(int fd, short events, int timeoutMs) {
  const int wake = WakeDescriptor();
  using Clock = std::chrono::steady_clock;
  // A negative timeout means poll waits with -1, which is forever. Otherwise the time left is
  // worked out again on each pass, so 100 ms interrupted after 40 ms waits only 60 ms more.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left > 0 ? int(left) : 0;
    }
    pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    const int r = ::poll(fds, 2, wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      SetError(errno);
      return -1;
    }
    // The wake descriptor is checked first, so a Close wins even when fd is ready at the same
    // moment.
    if (fds[1].revents != 0) {
      SetError(EBADF);
      return -1;
    }
    if (r == 0) {
      SetError(ETIMEDOUT);
      return 0;
    }
    return 1;
  }
}

std::string ClosableDescriptor::GetErrorText() const {
  const int err = GetErrorNumber();
  if (err == 0) return "no error";
  return std::strerror(err);
}

}  // namespace plat
