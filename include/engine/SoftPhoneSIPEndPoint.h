// The softphone's SIP side: the SIP binding, with every registration and
// call event also updating the manager's call state, the ring-back tone and
// the front end.
#pragma once

#include "engine/OpalKVXEndPoint.h"

namespace Tlx {

class SoftPhoneManager;

class SoftPhoneSIPEndPoint : public OPAL::OpalKVXEndPoint {
 public:
  static constexpr const char *NormalDisconnect = "Normal Disconnect";
  // What the front end hears when a REGISTER was never answered.
  static constexpr const char *TimeoutReason = "Request Timeout";

  explicit SoftPhoneSIPEndPoint(SoftPhoneManager &manager);
  // Closes the handler gate before these overrides go.
  ~SoftPhoneSIPEndPoint() override;

  OPAL::OpalKVXConnection *CreateConnection(OpalCall &call, const std::string &remoteParty, const std::string &token,
                                            void *userData) override;
  void OnRegistrationAccepted(UACORE::RegisterSession &session, const SIPParser::SIPMessage &response) override;
  void OnRegistrationRejected(UACORE::RegisterSession &session, const SIPParser::SIPMessage &response) override;
  void OnRegistrationTimeout(UACORE::RegisterSession &session) override;
  void OnUnregistration(UACORE::RegisterSession &session, const SIPParser::SIPMessage &message) override;
  void OnSessionConnected(UACORE::CallSession &session, const SIPParser::SIPMessage &message) override;
  void OnSessionDisconnected(UACORE::CallSession &session, const SIPParser::SIPMessage &message) override;
  void OnSessionAlerting(UACORE::CallSession &session, const SIPParser::SIPMessage &message) override;
  void OnSessionProgress(UACORE::CallSession &session, const SIPParser::SIPMessage &message) override;
  bool OnIncomingCall(const SIPParser::SIPMessage &invite, UACORE::CallSession &session) override;
  void OnIncomingMessage(const SIPParser::SIPMessage &message) override;
  void OnUserAgentEventA(const SIPParser::SIPURI &uri) override;
  void OnUserAgentEventB(const SIPParser::SIPURI &uri) override;

  // The text OnCallCleared carries for a session that ended with the message.
  static std::string ClearedText(UACORE::CallEvent endKind, const SIPParser::SIPMessage &message);

 private:
  SoftPhoneManager &softPhone_;
};

}  // namespace Tlx
