// The registration manager of the SIP endpoint: the registrar side's
// decisions and our own registration's outcomes go on to the endpoint.
#pragma once

#include "uacore/RegisterSession.h"
#include "uacore/RegisterSessionManager.h"

namespace OPAL {

class OpalKVXEndPoint;

class OpalKVXRegistrar : public UACORE::RegisterSessionManager {
 public:
  static constexpr unsigned ProcessorCount = 1;
  static constexpr std::size_t StackSize = 1024;

  OpalKVXRegistrar(SIP::SIPUserAgent &userAgent, OpalKVXEndPoint &endpoint);
  ~OpalKVXRegistrar() override;

  std::int32_t OnAcceptRegistration(UACORE::RegisterSession &session, const SIPParser::SIPMessage &request) override;
  bool OnGetUserPassword(const SIPParser::SIPURI &addressOfRecord, std::string &ha1,
                         UACORE::RegisterSession &session) override;
  void OnRegistrationAccepted(UACORE::RegisterSession &session, const SIPParser::SIPMessage &message) override;
  void OnRegistrationRejected(UACORE::RegisterSession &session, const SIPParser::SIPMessage &response) override;
  void OnRegistrationTimeout(UACORE::RegisterSession &session) override;
  void OnUnregistration(UACORE::RegisterSession &session, const SIPParser::SIPMessage &message) override;

 private:
  OpalKVXEndPoint &endpoint_;
};

}  // namespace OPAL
