// A real STUN server for tests: stund from Debian's stun-server package,
// started as a child process on 127.0.0.1 (primary) and 127.0.0.2 (the
// changed address) on two free ports, and stopped by its process id.
#pragma once

#include "platform/Socket.h"
#include "transport/SIPSTUNClient.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport {

class StunServer {
 public:
  // Debian keeps it in /usr/sbin, which a user's PATH may leave out.
  static constexpr const char *kBinary = "/usr/sbin/stund";

  static bool Installed() { return ::access(kBinary, X_OK) == 0; }

  StunServer() {
    if (!Installed()) return;
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) Start();
  }
  ~StunServer() { Stop(); }
  StunServer(const StunServer &) = delete;
  StunServer &operator=(const StunServer &) = delete;

  bool Running() const { return pid_ > 0; }
  std::uint16_t Port() const { return port_; }
  std::uint16_t AlternatePort() const { return alternatePort_; }
  std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }

  // One binding request from the socket to the primary address; true with
  // the answer of the same transaction.
  bool Bind(plat::UdpSocket &socket, NAT::SIPSTUNMessage &answer, int attempts = 5, int waitMs = 1000) const {
    NAT::SIPSTUNMessage request(NAT::SIPSTUNMessage::BindingRequest);
    socket.SetReadTimeout(waitMs);
    for (int i = 0; i < attempts; ++i) {
      if (!socket.WriteTo(request.GetBytes().data(), request.GetBytes().size(), plat::Address::Loopback(), port_))
        return false;
      std::uint8_t buffer[1024];
      std::size_t got = 0;
      plat::Address from;
      std::uint16_t fromPort = 0;
      if (!socket.ReadFrom(buffer, sizeof buffer, got, from, fromPort) || got > sizeof buffer) continue;
      NAT::SIPSTUNMessage reply(buffer, got);
      if (reply.IsValid() && reply.GetTransactionId() == request.GetTransactionId()) {
        answer = reply;
        return true;
      }
    }
    return false;
  }

 private:
  // A port free on both loopback addresses right now.
  static std::uint16_t FreePortOnBoth() {
    for (int attempt = 0; attempt < 20; ++attempt) {
      plat::UdpSocket first;
      if (!first.Listen(plat::Address::Loopback(), 0)) return 0;
      plat::UdpSocket second;
      if (second.Listen(plat::Address(127, 0, 0, 2), first.GetPort())) return first.GetPort();
    }
    return 0;
  }

  void Start() {
    port_ = FreePortOnBoth();
    alternatePort_ = FreePortOnBoth();
    if (port_ == 0 || alternatePort_ == 0 || port_ == alternatePort_) return;
    std::vector<std::string> args = {"stund", "-h", "127.0.0.1", "-a", "127.0.0.2",
                                     "-p", std::to_string(port_), "-o", std::to_string(alternatePort_)};
    const pid_t pid = ::fork();
    if (pid < 0) return;
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
      }
      std::vector<char *> argv;
      for (auto &a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(kBinary, argv.data());
      ::_exit(127);
    }
    pid_ = pid;
    // Ready once it answers; a server that died (a port taken meanwhile) is
    // started again on other ports.
    plat::UdpSocket probe;
    if (probe.Listen(plat::Address::Loopback(), 0)) {
      for (int i = 0; i < 100; ++i) {
        NAT::SIPSTUNMessage answer;
        if (Bind(probe, answer, 1, 50)) return;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          return;
        }
      }
    }
    Stop();
  }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t alternatePort_ = 0;
};

}  // namespace testsupport
