// The UDP sockets of the UDP transport: one listener per local interface
// address, all on one port, one of them the default listener.
#pragma once

#include "platform/Socket.h"
#include "platform/Strings.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace SIPTransports {

class SIPTransportManager;

class SIPUDPSocketList {
 public:
  // The manager is asked for the STUN client; it may be null.
  explicit SIPUDPSocketList(SIPTransportManager *manager);
  ~SIPUDPSocketList();
  SIPUDPSocketList(const SIPUDPSocketList &) = delete;
  SIPUDPSocketList &operator=(const SIPUDPSocketList &) = delete;

  // Opens one listener on the address and port (0 means 5060). An unset
  // address does nothing and succeeds.
  bool Listen(bool makeDefault, const plat::Address &address, std::uint16_t port, bool relisten);
  // Opens one listener per interface address and chooses the default listener.
  bool ListenAll(std::uint16_t port, bool relisten);

  // Waits for one datagram from whichever socket is ready. `length` is the
  // datagram's real length, which exceeds `size` when it did not fit. False
  // when the read failed or the list was closed. Called by one reader at a
  // time.
  bool Read(void *buffer, std::size_t size, plat::Address &source, std::uint16_t &sourcePort,
            plat::Address &local, std::uint16_t &localPort, std::size_t &length);

  // Sends one datagram. The socket is the one on the interface text and local
  // port when that names a listener (local port 0: the default listener's
  // port), else the one chosen for the destination.
  bool Write(const std::string &text, const plat::Address &destination, std::uint16_t port,
             const std::string &interfaceText, std::uint16_t localPort);
  bool WriteBytes(const std::vector<std::uint8_t> &bytes, const plat::Address &destination, std::uint16_t port,
                  const std::string &interfaceText, std::uint16_t localPort);

  // The socket to send from toward the destination (port 0: the default listener's port).
  plat::UdpSocket *GetSocketForDestination(const plat::Address &destination, std::uint16_t port);
  // The local address and port that the destination should send to.
  bool GetListenerAddress(const plat::Address &destination, plat::Address &address, std::uint16_t &port);

  // Closes every socket (a blocked Read returns false); the sockets stay listed. Always true.
  bool Close();
  bool IsClosed() const;

  plat::UdpSocket *GetDefaultListener() const { return defaultListener_; }
  std::size_t GetSocketCount() const { return sockets_.size(); }
  // The listener under "address:port", or null.
  plat::UdpSocket *GetSocket(const std::string &key) const;

  // The first port from first to last that a UDP socket can bind on every
  // interface without address reuse, else fallback.
  static std::uint16_t FindFirstFreePort(std::uint16_t first = 5060, std::uint16_t last = 9999,
                                         std::uint16_t fallback = 10000);

 private:
  bool SendDatagram(const void *data, std::size_t len, const plat::Address &destination, std::uint16_t port,
                    const std::string &interfaceText, std::uint16_t localPort);
  static std::string MakeKey(const std::string &address, std::uint16_t port);

  SIPTransportManager *manager_;
  plat::NoCaseMap<plat::UdpSocket *> socketsByKey_;      // not owning
  std::vector<std::unique_ptr<plat::UdpSocket>> sockets_;  // in opening order
  plat::UdpSocket *defaultListener_ = nullptr;
  std::atomic<bool> closed_{false};
  // The reader's turn: the socket read last (an index into sockets_) and
  // how many datagrams were taken from it without a wait.
  static constexpr std::size_t MaxBurst = 32;
  std::size_t lastRead_ = 0;
  std::size_t burst_ = 0;
};

}  // namespace SIPTransports
