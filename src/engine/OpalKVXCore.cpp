#include "engine/OpalKVXCore.h"

#include "engine/OpalKVXEndPoint.h"
#include "parser/Identifiers.h"

namespace OPAL {

namespace {

// A call session whose INFO digits reach the OPAL connection.
class OpalKVXCallSession : public UACORE::CallSession {
 public:
  using CallSession::CallSession;
  void OnDTMF(const std::string &digit, std::uint32_t durationMs) override {
    CallSession::OnDTMF(digit, durationMs);
    static_cast<OpalKVXCore &>(CallManager()).GetEndPoint().OnSessionDTMF(*this, digit, durationMs);
  }
};

constexpr std::int32_t AnswerWithRinging = UACORE::CallSession::AnswerAlerting;

}  // namespace

OpalKVXCore::OpalKVXCore(SIP::SIPUserAgent &userAgent, OpalKVXEndPoint &endpoint)
    : CallSessionManager(userAgent, ProcessorCount, StackSize), endpoint_(endpoint) {}

OpalKVXCore::~OpalKVXCore() {
  StopManagerQueue();
  StopSessionQueue();
  DestroyAllSessions();
}

UACORE::SessionRef OpalKVXCore::MakeCall(UACORE::SessionRef &out, const SIPParser::SIPURI &target,
                                         const std::string &connectionToken, bool scramble) {
  out = UACORE::SessionRef();
  const std::string sessionId = SIPParser::GenerateGUID();
  const Profiles::ProfileUA profile = GetUserAgent().GetProfile();
  UACORE::SIPSession *created = CreateClientSession(profile, sessionId);
  auto *call = dynamic_cast<UACORE::CallSession *>(created);
  if (call == nullptr) {
    if (created != nullptr) created->Destroy();
    return out;
  }
  call->SetScrambled(scramble);
  call->AddInternalHeader(OpalKVXEndPoint::ConnectionIdHeader, connectionToken);
  UACORE::SessionRef reference = call->CreateGCReference("");
  if (!call->SendInvite(target)) {
    call->Destroy();
    out = UACORE::SessionRef(UACORE::SIPSession::ClassName);
    return out;
  }
  out = reference;
  return out;
}

bool OpalKVXCore::OnIncomingCall(const SIPParser::SIPMessage &invite, UACORE::CallSession &session) {
  return endpoint_.OnIncomingCall(invite, session);
}

bool OpalKVXCore::OnIncomingConnection(const SIPParser::SIPMessage &invite, UACORE::CallSession &session) {
  return endpoint_.OnIncomingConnection(invite, session);
}

bool OpalKVXCore::OnReceivedSDP(const SIPParser::SIPMessage &message, UACORE::CallSession &session) {
  return endpoint_.OnReceivedSDP(message, session);
}

bool OpalKVXCore::OnCreateSDPAnswer(const SIPParser::SIPMessage &offer, SIPParser::SIPMessage &answer,
                                    UACORE::CallSession &session) {
  return endpoint_.OnCreateSDPAnswer(offer, answer, session);
}

bool OpalKVXCore::OnCreateSDPOffer(SIPParser::SIPMessage &message, UACORE::CallSession &session) {
  return endpoint_.OnCreateSDPOffer(message, session);
}

std::int32_t OpalKVXCore::OnIncomingCallAnswerType(const SIPParser::SIPMessage &, UACORE::CallSession &) {
  return AnswerWithRinging;
}

void OpalKVXCore::OnConnected(UACORE::CallSession &session, const SIPParser::SIPMessage &response) {
  endpoint_.OnSessionConnected(session, response);
  endpoint_.OnSessionEstablished(session);
}

void OpalKVXCore::OnDisconnected(UACORE::CallSession &session, const SIPParser::SIPMessage &message) {
  endpoint_.OnSessionDisconnected(session, message);
}

void OpalKVXCore::OnAlerting(UACORE::CallSession &session, const SIPParser::SIPMessage &response) {
  endpoint_.OnSessionAlerting(session, response);
}

void OpalKVXCore::OnProgress(UACORE::CallSession &session, const SIPParser::SIPMessage &response) {
  endpoint_.OnSessionProgress(session, response);
  // Early media: the far end sends sound before it answers.
  if (response.HasSDP()) endpoint_.OnSessionConnected(session, response);
}

bool OpalKVXCore::OnRedirect(UACORE::CallSession &session, const SIPParser::SIPMessage &response) {
  return endpoint_.OnSessionRedirect(session, response);
}

void OpalKVXCore::OnReceivedInstantMessage(const SIPParser::SIPMessage &message) {
  CallSessionManager::OnReceivedInstantMessage(message);
  endpoint_.OnIncomingMessage(message);
}

UACORE::SIPSession *OpalKVXCore::OnCreateServerCallSession(const SIPParser::SIPMessage &invite,
                                                           const std::string &sessionId) {
  return new OpalKVXCallSession(*this, invite, sessionId);
}

UACORE::SIPSession *OpalKVXCore::OnCreateClientCallSession(const Profiles::ProfileUA &profile,
                                                           const std::string &sessionId) {
  return new OpalKVXCallSession(*this, sessionId, profile);
}

void OpalKVXCore::OnUserAgentEventA() { endpoint_.OnUserAgentEventA(); }
void OpalKVXCore::OnUserAgentEventB() { endpoint_.OnUserAgentEventB(); }
void OpalKVXCore::OnSessionEstablished(UACORE::CallSession &session) { endpoint_.OnSessionEstablished(session); }

}  // namespace OPAL
