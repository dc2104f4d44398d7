/*
 * Non-blocking TCP connections and listeners built over a shared descriptor holder. Each operation
 * takes a Use on fd_ and returns false when it reports a negative descriptor. System errors are
 * stored with fd_.SetError, and waiting is left to fd_.Wait on the wanted poll event, so the
 * socket calls themselves never block. A listener opens its descriptor through OpenBoundSocket and
 * wraps each accepted connection in a new TcpSocket that adopts it.
 */
#include "platform/TcpSocket.h"

#include "BoundSocket.h"

#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plat {

// ---------------------------------------------------------------- TcpSocket

using Use = ClosableDescriptor::Use;

// The receive is tried first, and the call waits for readability only after EAGAIN, then tries
// again. A return of true with received 0 means the peer closed its side; signal interruptions
// retry without waiting.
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
    // A non-positive result from Wait ends the read with false; timeoutMs is passed unchanged on
    // every round.
    if (fd_.Wait(use.fd(), POLLIN, timeoutMs) <= 0) return false;
  }
}

// Never waits: with nothing queued, recv fails with EAGAIN, which is stored as an error and
// returns false.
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

// Loops over partial sends until every byte is out. A negative timeout means no deadline, so each
// wait is unbounded; otherwise one deadline covers the whole write.
bool TcpSocket::Write(const void *data, std::size_t len, int timeoutMs) {
  Use use(fd_);
  if (use.fd() < 0) return false;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  const char *p = static_cast<const char *>(data);
  while (len > 0) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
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
      // The time left is recomputed before every wait: with timeoutMs 500 and 480 ms already
      // spent, the wait is 20 ms. Once nothing is left, the call fails with ETIMEDOUT recorded.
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

// Half-closes the connection: the peer reads end of stream, while this side can still receive.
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

// Only IPv4 peers are decoded, and the port is converted from network byte order.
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
  Address boundAddress;
  std::uint16_t boundPort = 0;
  // GetPort takes mutex_ itself, so it is read before the lock below, because std::mutex is not
  // recursive.
  if (!OpenBoundSocket(fd_, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, bind_, GetPort(), reuseAddress,
                       backlog, boundAddress, boundPort))
    return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // The port reported by OpenBoundSocket replaces the requested one for later GetPort calls.
  port_ = boundPort;
  return true;
}

// Waits with no time limit until a connection arrives or Wait reports a failure; each accepted
// descriptor is non-blocking and closed on exec.
std::unique_ptr<TcpSocket> TcpListener::Accept() {
  Use use(fd_);
  if (use.fd() < 0) return nullptr;
  for (;;) {
    const int fd = ::accept4(use.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      auto socket = std::make_unique<TcpSocket>();
      if (!socket->fd_.Adopt(fd)) {
        // The error from adopting the new descriptor is recorded on the listener, since the failed
        // socket is discarded.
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
