// SIP over UDP: reads and writes datagrams through the socket list, undoes
// and applies the packet scrambling, stamps received messages with their
// source, and copies every packet into the packet log.
#pragma once

#include "transport/SIPTransport.h"
#include "transport/SIPUDPSocketList.h"

namespace SIPTransports {

class SIPUDPTransport : public SIPTransport {
 public:
  static constexpr std::size_t kReadBufferSize = 2048;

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
};

}  // namespace SIPTransports
