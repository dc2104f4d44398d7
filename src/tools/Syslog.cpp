// Single syslog datagrams over UDP.
#include "tools/Logger.h"

#include "platform/Time.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Tools {

namespace {

struct SyslogState {
  std::mutex lock;
  int socket4 = -1;  // created on first use, kept for the life of the process
  int socket6 = -1;
  std::string address = "127.0.0.1";
  std::uint16_t port = 514;
};

SyslogState &Syslog() {
  // Allocated with new and never destroyed, so calls made while other statics are being destroyed
  // still find the state.
  static SyslogState *state = new SyslogState;
  return *state;
}

std::string HostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The buffer is zeroed and gethostname gets one byte less than its size, so the name is always
  // NUL-terminated, even if truncated; a failure or an empty name gives "localhost".
  if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "localhost";
  return buf;
}

std::string ProgramName() {
  char buf[PATH_MAX + 1] = {};
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink writes no terminating NUL, so n is used as the length; on failure the short
  // invocation name is used instead.
  if (n <= 0) return program_invocation_short_name;
  std::string path(buf, static_cast<std::size_t>(n));
  auto pos = path.rfind('/');
  // Keeps the part after the last slash, e.g. "/usr/bin/sipd" gives "sipd".
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

int SocketFor(SyslogState &s, int family) {
  // One socket is cached per address family; if creation fails, fd stays -1 and the next send
  // tries again.
  int &fd = family == AF_INET6 ? s.socket6 : s.socket4;
  if (fd < 0) fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return fd;
}

}  // namespace

void SetSyslogTarget(const std::string &address, std::uint16_t port) {
  auto &s = Syslog();
  std::lock_guard lock(s.lock);
  s.address = address;
  s.port = port;
}

// The target is copied under the lock and the lock is released before the call, because the other
// overload takes the same non-recursive mutex.
bool SendSyslog(int kind, const std::string &text) {
  std::string address;
  std::uint16_t port;
  {
    auto &s = Syslog();
    std::lock_guard lock(s.lock);
    address = s.address;
    port = s.port;
  }
  return SendSyslog(kind, text, address, port);
}

bool SendSyslog(int kind, const std::string &text, const std::string &address, std::uint16_t port) {
  auto &s = Syslog();
  std::lock_guard lock(s.lock);

  // Kind 1 gives "<15>", kind 2 gives "<16>", and any other kind gives "<17>".
  const char digit = kind == 1 ? '5' : kind == 2 ? '6' : '7';
  std::string datagram = std::string("<1") + digit + "> " +
                         plat::FormatSyslogTime(std::chrono::system_clock::now()) + " " + HostName() + " " +
                         ProgramName() + " " + text;

  sockaddr_storage to{};
  socklen_t toLen = 0;
  auto *v4 = reinterpret_cast<sockaddr_in *>(&to);
  auto *v6 = reinterpret_cast<sockaddr_in6 *>(&to);
  // Only numeric addresses are accepted, IPv4 tried first; a host name makes the call return false
  // with nothing sent.
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    toLen = sizeof *v4;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    toLen = sizeof *v6;
  } else {
    return false;
  }
  int fd = SocketFor(s, to.ss_family);
  if (fd < 0) return false;
  // The lock is still held, so concurrent sends are serialized. The result is true only when the
  // whole datagram was written, with no retry.
  ssize_t sent = ::sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&to),
                          toLen);
  return sent == static_cast<ssize_t>(datagram.size());
}

}  // namespace Tools
