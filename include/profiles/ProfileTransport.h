// The listeners of a user agent: UDP on port 5060 of every interface unless
// set otherwise; TCP and TLS off.
#pragma once

#include "parser/ProtocolDefaults.h"
#include "platform/Socket.h"
#include "profiles/Profile.h"

#include <cstdint>

namespace Profiles {

// A value record in which each listener is an address, a port and an on flag. The three are set
// independently, so turning TCP or TLS on without setting its port leaves that port at 0.
class ProfileTransport : public Profile {
 public:
  // Sets the UDP address and port and turns UDP on.
  void SetUDPListener(const plat::Address &address, std::uint16_t port);

  // Plain getters and setters. Only SetUDPListener changes an address and a flag together.
  const plat::Address &GetUDPAddress() const { return udpAddress_; }
  void SetUDPAddress(const plat::Address &v) { udpAddress_ = v; }
  const plat::Address &GetTCPAddress() const { return tcpAddress_; }
  void SetTCPAddress(const plat::Address &v) { tcpAddress_ = v; }
  const plat::Address &GetTLSAddress() const { return tlsAddress_; }
  void SetTLSAddress(const plat::Address &v) { tlsAddress_ = v; }

  std::uint16_t GetUDPPort() const { return udpPort_; }
  void SetUDPPort(std::uint16_t v) { udpPort_ = v; }
  std::uint16_t GetTCPPort() const { return tcpPort_; }
  void SetTCPPort(std::uint16_t v) { tcpPort_ = v; }
  std::uint16_t GetTLSPort() const { return tlsPort_; }
  void SetTLSPort(std::uint16_t v) { tlsPort_ = v; }

  // The flags are kept apart from the addresses and ports, so setting a UDP address through
  // SetUDPAddress leaves UDP's flag as it was.
  bool IsUDPEnabled() const { return udpEnabled_; }
  void EnableUDP(bool v) { udpEnabled_ = v; }
  bool IsTCPEnabled() const { return tcpEnabled_; }
  void EnableTCP(bool v) { tcpEnabled_ = v; }
  bool IsTLSEnabled() const { return tlsEnabled_; }
  void EnableTLS(bool v) { tlsEnabled_ = v; }

  // Queried at start when set.
  const std::string &GetSTUNServer() const { return stunServer_; }
  void SetSTUNServer(const std::string &v) { stunServer_ = v; }

  // This list is separate from the base Profile's GetTexts, and a copy of the profile copies it.
  std::vector<std::string> &GetTransportTexts() { return transportTexts_; }
  const std::vector<std::string> &GetTransportTexts() const { return transportTexts_; }

 private:
  plat::Address udpAddress_;  // 0.0.0.0: every interface
  plat::Address tcpAddress_;
  plat::Address tlsAddress_;
  // UDP starts enabled on SIPParser::DefaultPort, while TCP and TLS start disabled with port 0.
  std::uint16_t udpPort_ = SIPParser::DefaultPort;
  std::uint16_t tcpPort_ = 0;
  std::uint16_t tlsPort_ = 0;
  bool udpEnabled_ = true;
  bool tcpEnabled_ = false;
  bool tlsEnabled_ = false;
  std::string stunServer_;
  std::vector<std::string> transportTexts_;
};

}  // namespace Profiles
