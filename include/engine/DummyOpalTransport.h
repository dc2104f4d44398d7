// An OPAL transport over a UDP socket that SIP owns and keeps using. Its
// local address is where the SIP listener meets the far end, which is what
// RTP sessions bind their own sockets to; it never sends, redirects or
// closes the borrowed socket.
#pragma once

#include "media/OpalTransport.h"

class DummyOpalTransport : public OpalTransportIP {
 public:
  DummyOpalTransport(OpalEndPoint &endpoint, plat::UdpSocket &socket);
  ~DummyOpalTransport() override;

  // Lets go of the socket without closing it.
  bool Close() override;
  // Remembers the far end; the SIP socket's own destination is left alone.
  bool SetRemoteAddress(const OpalTransportAddress &address) override;
  // "udp$" and "ip$" addresses.
  bool IsCompatibleTransport(const OpalTransportAddress &address) const override;
  void SetPromiscuous(PromisciousModes mode) override { promiscuous_ = mode; }
  PromisciousModes GetPromiscuous() const { return promiscuous_; }
  std::string GetProtoPrefix() const override { return "udp$"; }
  bool IsBorrowed() const { return borrowed_; }

 private:
  PromisciousModes promiscuous_ = AcceptFromAnyAutoSet;
  bool borrowed_ = true;
};
