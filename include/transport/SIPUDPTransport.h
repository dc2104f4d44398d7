// SIP over UDP: reads and writes datagrams through the socket list, undoes
// and applies the packet scrambling, stamps received messages with their
// source, and copies every packet into the packet log.
#pragma once

#include "transport/SIPTransport.h"
#include "transport/SIPUDPSocketList.h"

#include <memory>

namespace SIPTransports {

class SIPUDPTransport : public SIPTransport {
 public:
  // The largest datagram read whole: the UDP length field's limit, so that
  // no datagram is ever cut (a message of that size fits in one datagram).
  static constexpr std::size_t kMaxDatagramSize = 65535;

  explicit SIPUDPTransport(SIPTransportManager *manager);
  ~SIPUDPTransport() override;

  bool Listen(const std::string &interfaceText, std::uint16_t port, bool relisten) override;
  bool GetListenerAddress(const plat::Address &destination, plat::Address &address, std::uint16_t &port) override;
  void Close() override;
  bool Read(SIPParser::SIPMessage &message, plat::Address &source, std::uint16_t &sourcePort, plat::Address &local,
            std::uint16_t &localPort, std::size_t &length) override;
  bool Write(SIPParser::SIPMessage &message, const plat::Address &destination, std::uint16_t port,
             const std::string &interfaceText) override;
  bool IsReadClosed() const override { return socketList_.IsClosed(); }

  plat::UdpSocket *GetSocketForDestination(const plat::Address &destination, std::uint16_t port) {
    return socketList_.GetSocketForDestination(destination, port);
  }
  SIPUDPSocketList &GetSocketList() { return socketList_; }

 private:
  SIPUDPSocketList socketList_;
  // The reader thread's buffer, kept from one read to the next; its pages
  // are taken only as large datagrams fill them.
  std::unique_ptr<std::uint8_t[]> readBuffer_;
};

}  // namespace SIPTransports
