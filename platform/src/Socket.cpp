/*
 * Wraps IPv4 addresses and UDP sockets over POSIX calls. Address keeps its value in network byte
 * order, so it goes straight into a sockaddr_in, and converts to host order only to inspect bytes.
 * OpenBoundSocket creates and binds a descriptor and hands it to a ClosableDescriptor. Each
 * UdpSocket call then holds that descriptor through a Use object or an Acquire/Release pair while
 * it works. Waits poll each data descriptor next to its wake descriptor and treat any event on the
 * wake side as the socket closing. A mutex guards the local and send addresses and ports, which
 * one thread may set while another reads them.
 */
#include "platform/Socket.h"

#include "BoundSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plat {

// ---------------------------------------------------------------- Address

Address::Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) noexcept
    : net_(htonl((std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) | d)) {}

// Parse leaves the object untouched when the text is rejected, so a bad string yields a
// default-constructed Address.
Address::Address(std::string_view text) noexcept { Parse(text, *this); }

// Takes a value already in network byte order, such as one read from a sockaddr_in, and stores it
// without conversion.
Address Address::FromNetwork(std::uint32_t net) noexcept {
  Address a;
  a.net_ = net;
  return a;
}

// Copies the text into a local buffer because inet_pton needs a terminated string. Text of
// INET_ADDRSTRLEN characters or more cannot be an address and is refused before the copy. On
// failure out is left unchanged.
bool Address::Parse(std::string_view text, Address &out) noexcept {
  // Strictly four decimal parts of 0..255, as inet_pton accepts them.
  char buf[INET_ADDRSTRLEN];
  if (text.empty() || text.size() >= sizeof buf) return false;
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  in_addr in{};
  if (inet_pton(AF_INET, buf, &in) != 1) return false;
  out.net_ = in.s_addr;
  return true;
}

std::uint32_t Address::Host() const noexcept { return ntohl(net_); }

std::uint8_t Address::Byte(int i) const noexcept {
  if (i < 0 || i > 3) return 0;
  return std::uint8_t(Host() >> (8 * (3 - i)));
}

bool Address::IsValid() const noexcept { return net_ != 0 && net_ != 0xFFFFFFFFu; }

bool Address::IsLoopback() const noexcept { return Byte(0) == 127; }

bool Address::IsRFC1918() const noexcept {
  const std::uint8_t a = Byte(0), b = Byte(1);
  return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

// The zero-filled buffer gives an empty string if inet_ntop fails.
std::string Address::AsString() const {
  char buf[INET_ADDRSTRLEN] = {};
  in_addr in{};
  in.s_addr = net_;
  inet_ntop(AF_INET, &in, buf, sizeof buf);
  return buf;
}

std::ostream &operator<<(std::ostream &os, const Address &a) { return os << a.AsString(); }

// ---------------------------------------------------------------- UdpSocket

namespace {

// Only the port needs converting to network order; the address is already stored in it.
sockaddr_in MakeSockaddr(const Address &addr, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = addr.Network();
  return sa;
}

// One datagram from a socket without waiting: its real length (which may
// exceed size), or -1 with errno set.
ssize_t ReceiveDatagram(int fd, void *buf, std::size_t size, Address &addr, std::uint16_t &port) {
  sockaddr_in sa{};
  iovec iov{buf, size};
  msghdr msg{};
  msg.msg_name = &sa;
  msg.msg_namelen = sizeof sa;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // MSG_TRUNC makes the kernel report the datagram's real length.
  ssize_t n;
  // Only EINTR is retried. With MSG_DONTWAIT an empty queue fails with EAGAIN or EWOULDBLOCK,
  // which the callers handle.
  do {
    n = ::recvmsg(fd, &msg, MSG_TRUNC | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  // The sender is written only on success; on failure addr and port keep what the caller passed.
  if (n >= 0) {
    addr = Address::FromNetwork(sa.sin_addr.s_addr);
    port = ntohs(sa.sin_port);
  }
  return n;
}

using Use = ClosableDescriptor::Use;

}  // namespace

// Fails with EISCONN if the descriptor already holds a socket. Any failure after socket() closes
// the new descriptor and records errno on the ClosableDescriptor. A backlog adds a listen() call.
// Port 0 lets the kernel choose, and getsockname reports the address and port actually bound.
bool OpenBoundSocket(ClosableDescriptor &descriptor, int type, const Address &bind, std::uint16_t port,
                     bool reuseAddress, std::optional<int> backlog, Address &boundAddress,
                     std::uint16_t &boundPort) {
  if (descriptor.IsHeld()) {
    descriptor.SetError(EISCONN);
    return false;
  }
  const int fd = ::socket(AF_INET, type, 0);
  if (fd < 0) {
    descriptor.SetError(errno);
    return false;
  }
  const int reuse = reuseAddress ? 1 : 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in sa = MakeSockaddr(bind, port);
  if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
      (backlog && ::listen(fd, *backlog) != 0)) {
    descriptor.SetError(errno);
    ::close(fd);
    return false;
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &len);
  // The bound address and port are written out only once the descriptor has taken fd.
  if (!descriptor.Adopt(fd)) return false;
  boundAddress = Address::FromNetwork(bound.sin_addr.s_addr);
  boundPort = ntohs(bound.sin_port);
  return true;
}

UdpSocket::UdpSocket() = default;

UdpSocket::~UdpSocket() = default;

int UdpSocket::GetErrorNumber() const { return fd_.GetErrorNumber(); }

std::string UdpSocket::GetErrorText() const { return fd_.GetErrorText(); }

// With no backlog no listen() is done. SOCK_CLOEXEC keeps the descriptor out of programs started
// by exec. The bound address and port are stored under mutex_ for GetPort and GetLocalAddress.
bool UdpSocket::Listen(const Address &bind, std::uint16_t port, bool reuseAddress) {
  Address boundAddress;
  std::uint16_t boundPort = 0;
  if (!OpenBoundSocket(fd_, SOCK_DGRAM | SOCK_CLOEXEC, bind, port, reuseAddress, std::nullopt, boundAddress,
                       boundPort))
    return false;
  std::lock_guard<std::mutex> lock(mutex_);
  port_ = boundPort;
  local_ = boundAddress;
  return true;
}

bool UdpSocket::IsOpen() const { return fd_.IsOpen(); }

void UdpSocket::Close() { fd_.Close(); }

// Returns false when no socket is held; otherwise it gives the address and port recorded by the
// last Listen.
bool UdpSocket::GetLocalAddress(Address &addr, std::uint16_t &port) const {
  if (!fd_.IsHeld()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  addr = local_;
  port = port_;
  return true;
}

bool UdpSocket::GetLocalAddress(Address &addr) const {
  std::uint16_t port = 0;
  return GetLocalAddress(addr, port);
}

std::uint16_t UdpSocket::GetPort() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return port_;
}

// Handles int-sized options only. A failure is recorded on the descriptor for GetErrorNumber.
bool UdpSocket::GetOption(int level, int option, int &value) {
  Use use(fd_);
  if (use.fd() < 0) return false;
  socklen_t len = sizeof value;
  const bool ok = ::getsockopt(use.fd(), level, option, &value, &len) == 0;
  if (!ok) fd_.SetError(errno);
  return ok;
}

bool UdpSocket::SetOption(int level, int option, int value) {
  Use use(fd_);
  if (use.fd() < 0) return false;
  const bool ok = ::setsockopt(use.fd(), level, option, &value, sizeof value) == 0;
  if (!ok) fd_.SetError(errno);
  return ok;
}

void UdpSocket::SetSendAddress(const Address &addr, std::uint16_t port) {
  std::lock_guard<std::mutex> lock(mutex_);
  sendAddr_ = addr;
  sendPort_ = port;
}

void UdpSocket::GetSendAddress(Address &addr, std::uint16_t &port) const {
  std::lock_guard<std::mutex> lock(mutex_);
  addr = sendAddr_;
  port = sendPort_;
}

// Sends to the target set by SetSendAddress, copied under the lock so a concurrent change cannot
// leave a half-updated address and port.
bool UdpSocket::Write(const void *data, std::size_t len) {
  Address addr;
  std::uint16_t port = 0;
  GetSendAddress(addr, port);
  return WriteTo(data, len, addr, port);
}

// MSG_NOSIGNAL keeps a failed send from raising SIGPIPE. A datagram sent only in part counts as
// failed and is recorded as EMSGSIZE.
bool UdpSocket::WriteTo(const void *data, std::size_t len, const Address &addr, std::uint16_t port) {
  Use use(fd_);
  if (use.fd() < 0) return false;
  sockaddr_in sa = MakeSockaddr(addr, port);
  ssize_t n;
  do {
    n = ::sendto(use.fd(), data, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  } while (n < 0 && errno == EINTR);
  const bool ok = n >= 0 && std::size_t(n) == len;
  if (!ok) fd_.SetError(n < 0 ? errno : EMSGSIZE);
  return ok;
}

// Waits up to readTimeoutMs_ for readability, then reads without blocking. If that read finds
// nothing, the loop goes back to waiting. received is the datagram's full length, which exceeds
// size when the datagram was cut short.
bool UdpSocket::ReadFrom(void *buf, std::size_t size, std::size_t &received, Address &addr,
                         std::uint16_t &port) {
  received = 0;
  Use use(fd_);
  if (use.fd() < 0) return false;
  for (;;) {
    // A zero or negative result from Wait ends the read with false.
    if (fd_.Wait(use.fd(), POLLIN, readTimeoutMs_) <= 0) return false;
    const ssize_t n = ReceiveDatagram(use.fd(), buf, size, addr, port);
    if (n >= 0) {
      received = std::size_t(n);
      return true;
    }
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      fd_.SetError(errno);
      return false;
    }
  }
}

// Takes only a datagram already queued. An empty queue returns false without recording an error.
bool UdpSocket::ReadQueued(void *buf, std::size_t size, std::size_t &received, Address &addr,
                           std::uint16_t &port) {
  received = 0;
  Use use(fd_);
  if (use.fd() < 0) return false;
  const ssize_t n = ReceiveDatagram(use.fd(), buf, size, addr, port);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) fd_.SetError(errno);
    return false;
  }
  received = std::size_t(n);
  return true;
}

// Gives each socket two poll entries: its data descriptor at 2i and its wake descriptor at 2i+1.
// If any socket cannot be acquired, or any wake descriptor fires, the result is false with ready
// empty. A timeout also gives false, so true means ready holds at least one socket.
bool UdpSocket::Select(const std::vector<UdpSocket *> &sockets, std::vector<UdpSocket *> &ready,
                       int timeoutMs) {
  ready.clear();
  if (sockets.empty()) return false;
  std::vector<pollfd> fds;
  std::vector<UdpSocket *> held;
  fds.reserve(sockets.size() * 2);
  bool closed = false;
  for (UdpSocket *s : sockets) {
    const int fd = s->fd_.Acquire();
    if (fd < 0) {
      closed = true;
      break;
    }
    held.push_back(s);
    fds.push_back({fd, POLLIN, 0});
    fds.push_back({s->fd_.WakeDescriptor(), POLLIN, 0});
  }
  bool ok = false;
  while (!closed) {
    const int r = ::poll(fds.data(), fds.size(), timeoutMs);
    if (r < 0) {
      if (errno == EINTR) continue;
      for (UdpSocket *s : held) s->fd_.SetError(errno);
      break;
    }
    if (r == 0) break;
    // An event on any wake descriptor wins over data that is already readable.
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (fds[2 * i + 1].revents != 0) closed = true;
    }
    if (closed) break;
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (fds[2 * i].revents != 0) ready.push_back(held[i]);
    }
    ok = !ready.empty();
    break;
  }
  // Every acquired socket is released on every path, including after a failed Acquire.
  for (UdpSocket *s : held) s->fd_.Release();
  if (closed) ready.clear();
  return ok && !closed;
}

// ---------------------------------------------------------------- UdpSocketSet

bool UdpSocketSet::Hold(std::initializer_list<UdpSocket *> sockets) {
  // Drops any earlier hold first, so a failed Hold leaves nothing held. Sockets keep the order
  // given, and that position is the index used by Wait and ReadFrom. An empty list returns false.
  Release();
  // A list longer than MaxSockets fails before any socket is acquired.
  if (sockets.size() > MaxSockets) return false;
  for (UdpSocket *s : sockets) {
    const int fd = s->fd_.Acquire();
    if (fd < 0) {
      Release();
      return false;
    }
    sockets_[count_] = s;
    fds_[2 * count_] = fd;
    fds_[2 * count_ + 1] = s->fd_.WakeDescriptor();
    ++count_;
  }
  return count_ != 0;
}

void UdpSocketSet::Release() {
  for (std::size_t i = 0; i < count_; ++i) sockets_[i]->fd_.Release();
  count_ = 0;
}

// Clears readable, then polls the same two-entries-per-socket layout as Select. EINTR restarts
// poll with the full timeout. Any wake event returns Closed before readable is filled. Any revents
// on a data entry, errors included, marks that socket readable.
UdpSocketSet::WaitResult UdpSocketSet::Wait(bool (&readable)[MaxSockets], int timeoutMs) {
  std::fill(std::begin(readable), std::end(readable), false);
  if (count_ == 0) return WaitResult::Closed;
  pollfd fds[MaxSockets * 2];
  for (std::size_t i = 0; i < count_ * 2; ++i) fds[i] = {fds_[i], POLLIN, 0};
  int r;
  do {
    r = ::poll(fds, nfds_t(count_ * 2), timeoutMs);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    const int err = errno;
    for (std::size_t i = 0; i < count_; ++i) sockets_[i]->fd_.SetError(err);
    return WaitResult::Failed;
  }
  if (r == 0) return WaitResult::TimedOut;
  for (std::size_t i = 0; i < count_; ++i)
    if (fds[2 * i + 1].revents != 0) return WaitResult::Closed;
  bool any = false;
  for (std::size_t i = 0; i < count_; ++i) {
    readable[i] = fds[2 * i].revents != 0;
    any = any || readable[i];
  }
  return any ? WaitResult::Ready : WaitResult::TimedOut;
}

// Reads the descriptor captured by Hold, without acquiring it again and without waiting. Any
// failure, including an empty queue, is recorded on that socket.
bool UdpSocketSet::ReadFrom(std::size_t i, void *buf, std::size_t size, std::size_t &received, Address &addr,
                            std::uint16_t &port) {
  received = 0;
  if (i >= count_) return false;
  const ssize_t n = ReceiveDatagram(fds_[2 * i], buf, size, addr, port);
  if (n < 0) {
    sockets_[i]->fd_.SetError(errno);
    return false;
  }
  received = std::size_t(n);
  return true;
}

}  // namespace plat
