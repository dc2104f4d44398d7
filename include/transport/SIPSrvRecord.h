// The targets of a host, a SIP URI or a whole message: two ordered lists of
// candidate addresses and ports, one for UDP and one for TCP, from an IP
// literal, an address look-up and DNS SRV records.
#pragma once

#include "parser/ProtocolDefaults.h"
#include "platform/Socket.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace SIPParser {
class SIPMessage;
class SIPURI;
}  // namespace SIPParser

namespace SIPTransports {

class SIPSrvRecord {
 public:
  class HostRecord {
   public:
    enum Kind : std::int32_t { Host = 0, Srv = 1, IP = 2 };
    HostRecord() = default;
    HostRecord(const plat::Address &a, std::uint16_t p, std::string t, std::int32_t k)
        : address(a), port(p), transport(std::move(t)), kind(k) {}

    plat::Address address;
    std::uint16_t port = SIPParser::DefaultPort;
    std::string transport = "UDP";
    std::int32_t kind = Host;

    void PrintOn(std::ostream &os) const;
  };

  SIPSrvRecord() = default;
  explicit SIPSrvRecord(const SIPParser::SIPURI &uri);
  explicit SIPSrvRecord(const SIPParser::SIPMessage &message);

  // Fills the lists for a host and a transport ("UDP", "TCP", "TLS" or "*" for any); port 0 means 5060.
  void Resolve(const std::string &host, const std::string &transport, std::uint16_t port);
  void ResolveURI(const SIPParser::SIPURI &uri);
  void ResolveMessage(const SIPParser::SIPMessage &message);

  // The UDP list when transport is "UDP" (any case), otherwise the TCP list.
  int GetCount(const std::string &transport) const;
  const HostRecord *GetRecord(std::size_t index, const std::string &transport) const;

  // Whether a name server did not answer in time for the host, so the lists
  // may lack what a later look-up finds.
  bool NoAnswer() const { return noAnswer_; }

  void PrintOn(std::ostream &os) const;

 private:
  const std::vector<HostRecord> &List(const std::string &transport) const;

  std::vector<HostRecord> udp_;
  std::vector<HostRecord> tcp_;
  bool noAnswer_ = false;
};

std::ostream &operator<<(std::ostream &os, const SIPSrvRecord::HostRecord &r);
std::ostream &operator<<(std::ostream &os, const SIPSrvRecord &r);

}  // namespace SIPTransports
