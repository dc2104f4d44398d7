// Transport addresses ("udp$10.0.0.1:5004", "ip$host") and the transports
// over which a connection reaches its peer. A UDP transport may borrow a
// socket that another part of the program owns and keeps using.
#pragma once

#include "platform/Socket.h"

#include <cstdint>
#include <ostream>
#include <string>

class OpalEndPoint;

class OpalTransportAddress {
 public:
  OpalTransportAddress() = default;
  // Text of the form proto$host:port; a text without "$" gets "ip$" put in front.
  OpalTransportAddress(const std::string &address);  // NOLINT: converts like a string
  OpalTransportAddress(const char *address);          // NOLINT
  OpalTransportAddress(const plat::Address &ip, std::uint16_t port, const std::string &proto = "udp");

  const std::string &AsString() const { return text_; }
  operator const std::string &() const { return text_; }  // NOLINT
  bool IsEmpty() const { return text_.empty(); }
  // "udp$", "tcp$", "ip$".
  std::string GetProtoPrefix() const;
  // The numeric IPv4 address and port; false when the host is not a dotted
  // address. A missing port gives 0.
  bool GetIpAndPort(plat::Address &ip, std::uint16_t &port) const;
  bool GetIpAddress(plat::Address &ip) const;

  bool operator==(const OpalTransportAddress &o) const { return text_ == o.text_; }
  void PrintOn(std::ostream &strm) const { strm << text_; }

 private:
  std::string text_;
};

std::ostream &operator<<(std::ostream &strm, const OpalTransportAddress &address);

class OpalTransport {
 public:
  enum PromisciousModes { AcceptFromRemoteOnly, AcceptFromAnyAutoSet, AcceptFromAny, NumPromisciousModes };

  explicit OpalTransport(OpalEndPoint &endpoint);
  virtual ~OpalTransport();
  OpalTransport(const OpalTransport &) = delete;
  OpalTransport &operator=(const OpalTransport &) = delete;

  OpalEndPoint &GetEndPoint() const { return endpoint_; }

  virtual bool IsOpen() const;
  virtual bool Close();
  virtual OpalTransportAddress GetLocalAddress() const = 0;
  virtual OpalTransportAddress GetRemoteAddress() const = 0;
  virtual bool SetRemoteAddress(const OpalTransportAddress &address) = 0;
  virtual bool IsCompatibleTransport(const OpalTransportAddress &address) const = 0;
  virtual std::string GetProtoPrefix() const = 0;
  virtual void SetPromiscuous(PromisciousModes mode);

  // The socket datagrams go through, when the transport has one.
  plat::UdpSocket *GetSocket() const { return socket_; }
  // Opens the transport on a socket it does not own.
  bool Open(plat::UdpSocket *socket);
  // Forgets the socket without closing it.
  void Detach() { socket_ = nullptr; }

  virtual void PrintOn(std::ostream &strm) const;

 protected:
  OpalEndPoint &endpoint_;
  plat::UdpSocket *socket_ = nullptr;
};

std::ostream &operator<<(std::ostream &strm, const OpalTransport &transport);

// A transport over IP: local and remote address and port.
class OpalTransportIP : public OpalTransport {
 public:
  OpalTransportIP(OpalEndPoint &endpoint, const plat::Address &binding, std::uint16_t port);

  OpalTransportAddress GetLocalAddress() const override;
  OpalTransportAddress GetRemoteAddress() const override;
  bool SetLocalAddress(const OpalTransportAddress &address);
  // Accepts an address with a numeric IP of a compatible protocol.
  bool SetRemoteAddress(const OpalTransportAddress &address) override;

  const plat::Address &GetLocalIP() const { return localAddress_; }
  std::uint16_t GetLocalPort() const { return localPort_; }
  const plat::Address &GetRemoteIP() const { return remoteAddress_; }
  std::uint16_t GetRemotePort() const { return remotePort_; }

 protected:
  plat::Address localAddress_;
  std::uint16_t localPort_ = 0;
  plat::Address remoteAddress_;
  std::uint16_t remotePort_ = 0;
};

// A UDP transport, usually on a borrowed socket.
class OpalTransportUDP : public OpalTransportIP {
 public:
  OpalTransportUDP(OpalEndPoint &endpoint, const plat::Address &binding = plat::Address(), std::uint16_t port = 0);

  bool SetRemoteAddress(const OpalTransportAddress &address) override;
  bool IsCompatibleTransport(const OpalTransportAddress &address) const override;
  std::string GetProtoPrefix() const override { return "udp$"; }
  void SetPromiscuous(PromisciousModes mode) override { promiscuous_ = mode; }
  PromisciousModes GetPromiscuous() const { return promiscuous_; }

 private:
  PromisciousModes promiscuous_ = AcceptFromRemoteOnly;
};
