// The call-session manager of the SIP endpoint: every call callback goes on
// to the endpoint, and outgoing calls carry their OPAL connection's token.
#pragma once

#include "uacore/CallSession.h"
#include "uacore/CallSessionManager.h"

#include <string>

namespace OPAL {

class OpalKVXEndPoint;

class OpalKVXCore : public UACORE::CallSessionManager {
 public:
  static constexpr unsigned ProcessorCount = 1;
  static constexpr std::size_t StackSize = 2048;

  OpalKVXCore(SIP::SIPUserAgent &userAgent, OpalKVXEndPoint &endpoint);
  ~OpalKVXCore() override;

  // A client call to the target bound to the connection token; empty when
  // no session could be made or the INVITE did not go.
  UACORE::SessionRef MakeCall(UACORE::SessionRef &out, const SIPParser::SIPURI &target,
                              const std::string &connectionToken, bool scramble);
  using CallSessionManager::MakeCall;

  bool OnIncomingCall(const SIPParser::SIPMessage &invite, UACORE::CallSession &session) override;
  bool OnIncomingConnection(const SIPParser::SIPMessage &invite, UACORE::CallSession &session) override;
  bool OnReceivedSDP(const SIPParser::SIPMessage &message, UACORE::CallSession &session) override;
  bool OnCreateSDPAnswer(const SIPParser::SIPMessage &offer, SIPParser::SIPMessage &answer,
                         UACORE::CallSession &session) override;
  bool OnCreateSDPOffer(SIPParser::SIPMessage &message, UACORE::CallSession &session) override;
  // 180 at once.
  std::int32_t OnIncomingCallAnswerType(const SIPParser::SIPMessage &invite, UACORE::CallSession &session) override;
  void OnConnected(UACORE::CallSession &session, const SIPParser::SIPMessage &response) override;
  void OnDisconnected(UACORE::CallSession &session, const SIPParser::SIPMessage &message) override;
  void OnAlerting(UACORE::CallSession &session, const SIPParser::SIPMessage &response) override;
  void OnProgress(UACORE::CallSession &session, const SIPParser::SIPMessage &response) override;
  bool OnRedirect(UACORE::CallSession &session, const SIPParser::SIPMessage &response) override;
  void OnReceivedInstantMessage(const SIPParser::SIPMessage &message) override;
  // The ACK of a 200 that carried this side's offer brings the answer.
  void OnAckReceived(UACORE::SIPSession &session, const SIPParser::SIPMessage &ack) override;
  UACORE::SIPSession *OnCreateServerCallSession(const SIPParser::SIPMessage &invite,
                                                const std::string &sessionId) override;
  UACORE::SIPSession *OnCreateClientCallSession(const Profiles::ProfileUA &profile,
                                                const std::string &sessionId) override;

  virtual void OnUserAgentEventA(const SIPParser::SIPURI &uri);
  virtual void OnUserAgentEventB(const SIPParser::SIPURI &uri);
  virtual void OnSessionEstablished(UACORE::CallSession &session);

  OpalKVXEndPoint &GetEndPoint() const { return endpoint_; }

 private:
  OpalKVXEndPoint &endpoint_;
};

}  // namespace OPAL
