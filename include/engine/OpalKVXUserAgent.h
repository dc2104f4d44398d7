// The SIP user agent of the endpoint: owns the call, registration and "reg"
// subscription managers and routes every stack event to one of them.
#pragma once

#include "stack/SIPUserAgent.h"

#include <memory>

namespace SIPParser {
class SIPURI;
}

namespace RFC3680 {
class RFC3680Client;
}

namespace OPAL {

class OpalKVXCore;
class OpalKVXEndPoint;
class OpalKVXRegistrar;

class OpalKVXUserAgent : public SIP::SIPUserAgent {
 public:
  explicit OpalKVXUserAgent(OpalKVXEndPoint &endpoint);
  ~OpalKVXUserAgent() override;

  // REGISTER transactions to the registrar, the events of a "reg"
  // subscription to its client, everything else to the calls.
  void ProcessStackEvent(std::unique_ptr<SIP::SIPStackEvent> event) override;
  // Events of the user agent about the URI; each goes on to the calls'
  // manager, and from there to the endpoint.
  virtual void OnUserAgentEventA(const SIPParser::SIPURI &uri);
  virtual void OnUserAgentEventB(const SIPParser::SIPURI &uri);

  OpalKVXEndPoint &GetEndPoint() const { return endpoint_; }
  OpalKVXCore &GetCore() const { return *core_; }
  OpalKVXRegistrar &GetRegistrar() const { return *registrar_; }
  RFC3680::RFC3680Client &GetRFC3680Client() const { return *rfc3680_; }

 private:
  OpalKVXEndPoint &endpoint_;
  std::unique_ptr<OpalKVXCore> core_;
  std::unique_ptr<OpalKVXRegistrar> registrar_;
  std::unique_ptr<RFC3680::RFC3680Client> rfc3680_;
};

}  // namespace OPAL
