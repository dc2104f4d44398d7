// The interface of a NAT traversal method (a STUN client): it knows the
// public address of this host and opens sockets that report their public
// mapping as their local address.
#pragma once

#include "platform/Socket.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace plat {

class NatMethod {
 public:
  virtual ~NatMethod() = default;

  // The kind of NAT found (numbering of the method), tested once and cached unless forced.
  virtual int GetNatType(bool force) = 0;
  virtual std::string GetNatTypeName(bool force) = 0;
  // The public address, taken from the cache while younger than maxAge.
  virtual bool GetExternalAddress(Address &external, std::chrono::milliseconds maxAge) = 0;
  // A socket bound to the interface address and port that knows its public mapping.
  virtual bool CreateSocket(std::unique_ptr<UdpSocket> &socket, const Address &iface, std::uint16_t port) = 0;
  // Two sockets on adjacent ports (the first even) as the NAT maps them, for
  // RTP data and control. A method that cannot do this answers false.
  virtual bool CreateSocketPair(std::unique_ptr<UdpSocket> &first, std::unique_ptr<UdpSocket> &second) {
    (void)first;
    (void)second;
    return false;
  }
  // True when the method can open sockets (and pairs) that know their mapping.
  virtual bool IsAvailable() { return false; }
};

}  // namespace plat
