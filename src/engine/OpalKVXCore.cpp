/*
 * Connects the SIP user-agent core's call-session manager to the OPAL endpoint. Each callback the
 * core raises for a call is forwarded to the matching OpalKVXEndPoint method: incoming INVITE, SDP
 * offer and answer, connect, progress, disconnect, ACK and instant messages. Forwarding goes
 * through the endpoint's CallHandler, or through EnterHandler directly, and a trailing false is
 * the result used when the handler does not run. Every call session this manager creates, client
 * or server, is an OpalKVXCallSession, so INFO digits also reach the endpoint. MakeCall tags each
 * outgoing session with the OPAL connection token, which the endpoint later reads back to find the
 * connection for every callback.
 */
#include "engine/OpalKVXCore.h"

#include "engine/OpalKVXEndPoint.h"
#include "parser/Identifiers.h"
#include "parser/StatusCodes.h"

namespace OPAL {

namespace {

// A call session whose INFO digits reach the OPAL connection.
class OpalKVXCallSession : public UACORE::CallSession {
 public:
  using CallSession::CallSession;
  // The base class handles the digit first and the endpoint is told afterwards. The static_cast
  // holds because the factory methods below build this class with the OpalKVXCore itself as its
  // manager.
  void OnDTMF(const std::string &digit, std::uint32_t durationMs) override {
    CallSession::OnDTMF(digit, durationMs);
    OpalKVXEndPoint &endpoint = static_cast<OpalKVXCore &>(CallManager()).GetEndPoint();
    endpoint.CallHandler("OnSessionDTMF", [&] { endpoint.OnSessionDTMF(*this, digit, durationMs); });
  }
};

// Used by OnIncomingCallAnswerType, so every incoming call is answered in the alerting manner.
constexpr std::int32_t AnswerWithRinging = UACORE::CallSession::AnswerAlerting;
// The answer to an INVITE that comes while the endpoint shuts down.
constexpr std::int32_t ShuttingDownStatus = SIPParser::Status::TemporarilyUnavailable;

}  // namespace

OpalKVXCore::OpalKVXCore(SIP::SIPUserAgent &userAgent, OpalKVXEndPoint &endpoint)
    : CallSessionManager(userAgent, ProcessorCount, StackSize), endpoint_(endpoint) {}

// Both queues are stopped before the sessions are destroyed, so no queued event can run against a
// session that is already gone.
OpalKVXCore::~OpalKVXCore() {
  StopManagerQueue();
  StopSessionQueue();
  DestroyAllSessions();
}

// There are three outcomes, each written to out and also returned. An empty reference means no
// call session could be created. A reference built from SIPSession::ClassName means the INVITE
// could not be sent and the session was destroyed. A GC reference to the live session means
// success.
UACORE::SessionRef OpalKVXCore::MakeCall(UACORE::SessionRef &out, const SIPParser::SIPURI &target,
                                         const std::string &connectionToken, bool scramble) {
  out = UACORE::SessionRef();
  const std::string sessionId = SIPParser::GenerateGUID();
  const Profiles::ProfileUA profile = GetUserAgent().CopyProfile();
  UACORE::SIPSession *created = CreateClientSession(profile, sessionId);
  auto *call = dynamic_cast<UACORE::CallSession *>(created);
  if (call == nullptr) {
    // A session that exists but is not a call session is destroyed rather than left behind.
    if (created != nullptr) created->Destroy();
    return out;
  }
  call->SetScrambled(scramble);
  // FindConnection in the endpoint reads this header back to map later callbacks on this session
  // to the OPAL connection.
  call->AddInternalHeader(OpalKVXEndPoint::ConnectionIdHeader, connectionToken);
  plat::Address registrar;
  std::uint16_t registrarPort = 0;
  std::string realm;
  // These are the address, port and realm stored by the last accepted registration. Before any
  // registration they are the defaults, for example port 0 and an empty realm.
  endpoint_.GetRegistrarTrust(registrar, registrarPort, realm);
  call->TrustChallengesFrom(registrar, registrarPort);
  call->SetAccountRealm(realm);
  // The reference is taken before SendInvite, so on success it is the one handed to the caller.
  UACORE::SessionRef reference = call->CreateGCReference("");
  if (!call->SendInvite(target)) {
    call->Destroy();
    out = UACORE::SessionRef(UACORE::SIPSession::ClassName);
    return out;
  }
  out = reference;
  return out;
}

// EnterHandler is used instead of CallHandler so a refusal during shutdown can carry a reject code
// (Temporarily Unavailable). The pass stays in scope until the endpoint's handler returns.
bool OpalKVXCore::OnIncomingCall(const SIPParser::SIPMessage &invite, UACORE::CallSession &session) {
  const CallbackGate::Pass pass = endpoint_.EnterHandler("OnIncomingCall");
  if (!pass) {
    session.SetRejectCode(ShuttingDownStatus);
    return false;
  }
  return endpoint_.OnIncomingCall(invite, session);
}

bool OpalKVXCore::OnIncomingConnection(const SIPParser::SIPMessage &invite, UACORE::CallSession &session) {
  return endpoint_.CallHandler(
      "OnIncomingConnection", [&] { return endpoint_.OnIncomingConnection(invite, session); }, false);
}

bool OpalKVXCore::OnReceivedSDP(const SIPParser::SIPMessage &message, UACORE::CallSession &session) {
  return endpoint_.CallHandler("OnReceivedSDP", [&] { return endpoint_.OnReceivedSDP(message, session); }, false);
}

bool OpalKVXCore::OnCreateSDPAnswer(const SIPParser::SIPMessage &offer, SIPParser::SIPMessage &answer,
                                    UACORE::CallSession &session) {
  return endpoint_.CallHandler(
      "OnCreateSDPAnswer", [&] { return endpoint_.OnCreateSDPAnswer(offer, answer, session); }, false);
}

bool OpalKVXCore::OnCreateSDPOffer(SIPParser::SIPMessage &message, UACORE::CallSession &session) {
  return endpoint_.CallHandler(
      "OnCreateSDPOffer", [&] { return endpoint_.OnCreateSDPOffer(message, session); }, false);
}

// The INVITE and the session are ignored, so every incoming call gets the same answer type.
std::int32_t OpalKVXCore::OnIncomingCallAnswerType(const SIPParser::SIPMessage &, UACORE::CallSession &) {
  return AnswerWithRinging;
}

// Both endpoint calls run inside one handler call, so either both run or, when the gate is closed,
// neither does.
void OpalKVXCore::OnConnected(UACORE::CallSession &session, const SIPParser::SIPMessage &response) {
  endpoint_.CallHandler("OnSessionConnected", [&] {
    endpoint_.OnSessionConnected(session, response);
    endpoint_.OnSessionEstablished(session);
  });
}

void OpalKVXCore::OnDisconnected(UACORE::CallSession &session, const SIPParser::SIPMessage &message) {
  endpoint_.CallHandler("OnSessionDisconnected", [&] { endpoint_.OnSessionDisconnected(session, message); });
}

void OpalKVXCore::OnAlerting(UACORE::CallSession &session, const SIPParser::SIPMessage &response) {
  endpoint_.CallHandler("OnSessionAlerting", [&] { endpoint_.OnSessionAlerting(session, response); });
}

// A provisional response is reported as alerting. When it also carries SDP, the connection is told
// it is connected, so early media can start.
void OpalKVXCore::OnProgress(UACORE::CallSession &session, const SIPParser::SIPMessage &response) {
  endpoint_.CallHandler("OnSessionProgress", [&] {
    endpoint_.OnSessionProgress(session, response);
    // Early media: the far end sends sound before it answers.
    if (response.HasSDP()) endpoint_.OnSessionConnected(session, response);
  });
}

bool OpalKVXCore::OnRedirect(UACORE::CallSession &session, const SIPParser::SIPMessage &response) {
  // A redirection that comes while the endpoint shuts down is not followed.
  return endpoint_.CallHandler(
      "OnSessionRedirect", [&] { return endpoint_.OnSessionRedirect(session, response); }, false);
}

void OpalKVXCore::OnReceivedInstantMessage(const SIPParser::SIPMessage &message) {
  CallSessionManager::OnReceivedInstantMessage(message);
  endpoint_.CallHandler("OnIncomingMessage", [&] { endpoint_.OnIncomingMessage(message); });
}

// The base class runs first. Only call sessions whose ACK carries SDP go on, which covers an
// INVITE answered with an offer whose answer arrives in the ACK. The result of OnReceivedSDP is
// discarded here.
void OpalKVXCore::OnAckReceived(UACORE::SIPSession &session, const SIPParser::SIPMessage &ack) {
  CallSessionManager::OnAckReceived(session, ack);
  auto *call = dynamic_cast<UACORE::CallSession *>(&session);
  if (call == nullptr || !ack.HasSDP()) return;
  endpoint_.CallHandler("OnReceivedSDP", [&] { endpoint_.OnReceivedSDP(ack, *call); });
}

// Server sessions are built from the INVITE, so digits on incoming calls reach the endpoint.
UACORE::SIPSession *OpalKVXCore::OnCreateServerCallSession(const SIPParser::SIPMessage &invite,
                                                           const std::string &sessionId) {
  return new OpalKVXCallSession(*this, invite, sessionId);
}

UACORE::SIPSession *OpalKVXCore::OnCreateClientCallSession(const Profiles::ProfileUA &profile,
                                                           const std::string &sessionId) {
  // Client sessions come through here from CreateClientSession in MakeCall.
  return new OpalKVXCallSession(*this, sessionId, profile);
}

// Forwarded through the gate, like OnUserAgentEventB below.
void OpalKVXCore::OnUserAgentEventA(const SIPParser::SIPURI &uri) {
  endpoint_.CallHandler("OnUserAgentEventA", [&] { endpoint_.OnUserAgentEventA(uri); });
}

void OpalKVXCore::OnUserAgentEventB(const SIPParser::SIPURI &uri) {
  endpoint_.CallHandler("OnUserAgentEventB", [&] { endpoint_.OnUserAgentEventB(uri); });
}

// The same event reached from the session side. OnConnected also raises it itself.
void OpalKVXCore::OnSessionEstablished(UACORE::CallSession &session) {
  endpoint_.CallHandler("OnSessionEstablished", [&] { endpoint_.OnSessionEstablished(session); });
}

}  // namespace OPAL
