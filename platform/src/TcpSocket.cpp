#include "platform/TcpSocket.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plat {

// ---------------------------------------------------------------- TcpDescriptor

TcpDescriptor::~TcpDescriptor() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  CloseLocked();
}

bool TcpDescriptor::Adopt(int fd) {
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::lock_guard<std::mutex> lock(mutex_);
  if (wake < 0) {
    lastError_ = errno;
    ::close(fd);
    return false;
  }
  CloseLocked();
  fd_ = fd;
  wakeFd_ = wake;
  closed_ = false;
  users_ = 0;
  lastError_ = 0;
  return true;
}

bool TcpDescriptor::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fd_ >= 0 && !closed_;
}

void TcpDescriptor::CloseLocked() {
  if (fd_ >= 0) ::close(fd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  fd_ = -1;
  wakeFd_ = -1;
}

void TcpDescriptor::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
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
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

int TcpDescriptor::Acquire() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || fd_ < 0) {
    lastError_ = EBADF;
    return -1;
  }
  ++users_;
  return fd_;
}

void TcpDescriptor::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (--users_ == 0 && closed_) CloseLocked();
}

int TcpDescriptor::Wait(int fd, short events, int timeoutMs) {
  int wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wake = wakeFd_;
  }
  using Clock = std::chrono::steady_clock;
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

void TcpDescriptor::SetError(int err) const {
  std::lock_guard<std::mutex> lock(mutex_);
  lastError_ = err;
}

int TcpDescriptor::GetErrorNumber() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastError_;
}

std::string TcpDescriptor::GetErrorText() const {
  const int err = GetErrorNumber();
  if (err == 0) return "no error";
  return std::strerror(err);
}

// ---------------------------------------------------------------- TcpSocket

namespace {

// Releases an acquired descriptor on every way out.
class Use {
 public:
  explicit Use(TcpDescriptor &d) : d_(d), fd_(d.Acquire()) {}
  ~Use() {
    if (fd_ >= 0) d_.Release();
  }
  Use(const Use &) = delete;
  Use &operator=(const Use &) = delete;
  int fd() const { return fd_; }

 private:
  TcpDescriptor &d_;
  int fd_;
};

}  // namespace

bool TcpSocket::Read(void *buf, std::size_t size, std::size_t &received, int timeoutMs) {
  received = 0;
  Use use(fd_);
  if (use.fd() < 0) return false;
  for (;;) {
    const ssize_t n = ::recv(use.fd(), buf, size, MSG_DONTWAIT);
    if (n >= 0) {
      received = std::size_t(n);
      return true;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      fd_.SetError(errno);
      return false;
    }
    if (fd_.Wait(use.fd(), POLLIN, timeoutMs) <= 0) return false;
  }
}

bool TcpSocket::ReadAvailable(void *buf, std::size_t size, std::size_t &received) {
  received = 0;
  Use use(fd_);
  if (use.fd() < 0) return false;
  ssize_t n;
  do {
    n = ::recv(use.fd(), buf, size, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    fd_.SetError(errno);
    return false;
  }
  received = std::size_t(n);
  return true;
}

bool TcpSocket::Write(const void *data, std::size_t len, int timeoutMs) {
  Use use(fd_);
  if (use.fd() < 0) return false;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  const char *p = static_cast<const char *>(data);
  while (len > 0) {
    const ssize_t n = ::send(use.fd(), p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      len -= std::size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      fd_.SetError(errno);
      return false;
    }
    int wait = -1;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        fd_.SetError(ETIMEDOUT);
        return false;
      }
      wait = int(left);
    }
    if (fd_.Wait(use.fd(), POLLOUT, wait) <= 0) return false;
  }
  return true;
}

bool TcpSocket::ShutdownWrite() {
  Use use(fd_);
  if (use.fd() < 0) return false;
  if (::shutdown(use.fd(), SHUT_WR) != 0) {
    fd_.SetError(errno);
    return false;
  }
  return true;
}

bool TcpSocket::SetOption(int level, int option, int value) {
  Use use(fd_);
  if (use.fd() < 0) return false;
  if (::setsockopt(use.fd(), level, option, &value, sizeof value) != 0) {
    fd_.SetError(errno);
    return false;
  }
  return true;
}

bool TcpSocket::SetLinger(bool on, int seconds) {
  Use use(fd_);
  if (use.fd() < 0) return false;
  linger l{};
  l.l_onoff = on ? 1 : 0;
  l.l_linger = seconds;
  if (::setsockopt(use.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) {
    fd_.SetError(errno);
    return false;
  }
  return true;
}

bool TcpSocket::GetPeerAddress(Address &addr, std::uint16_t &port) const {
  Use use(fd_);
  if (use.fd() < 0) return false;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getpeername(use.fd(), reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
    fd_.SetError(errno);
    return false;
  }
  addr = Address::FromNetwork(sa.sin_addr.s_addr);
  port = ntohs(sa.sin_port);
  return true;
}

// ---------------------------------------------------------------- TcpListener

TcpListener::TcpListener(std::uint16_t port, const Address &bind) : bind_(bind), port_(port) {}

std::uint16_t TcpListener::GetPort() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return port_;
}

bool TcpListener::Listen(int backlog, bool reuseAddress) {
  if (fd_.IsOpen()) {
    fd_.SetError(EISCONN);
    return false;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    fd_.SetError(errno);
    return false;
  }
  const int reuse = reuseAddress ? 1 : 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(GetPort());
  sa.sin_addr.s_addr = bind_.Network();
  if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(fd, backlog) != 0) {
    fd_.SetError(errno);
    ::close(fd);
    return false;
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &len);
  if (!fd_.Adopt(fd)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  port_ = ntohs(bound.sin_port);
  return true;
}

std::unique_ptr<TcpSocket> TcpListener::Accept() {
  Use use(fd_);
  if (use.fd() < 0) return nullptr;
  for (;;) {
    const int fd = ::accept4(use.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      auto socket = std::make_unique<TcpSocket>();
      if (!socket->fd_.Adopt(fd)) {
        fd_.SetError(socket->GetErrorNumber());
        return nullptr;
      }
      return socket;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      fd_.SetError(errno);
      return nullptr;
    }
    if (fd_.Wait(use.fd(), POLLIN, -1) <= 0) return nullptr;
  }
}

}  // namespace plat
