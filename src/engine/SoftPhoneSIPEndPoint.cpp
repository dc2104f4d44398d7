#include "engine/SoftPhoneSIPEndPoint.h"

#include "LogText.h"
#include "engine/OpalKVXConnection.h"
#include "engine/SoftPhoneInterface.h"
#include "engine/SoftPhoneManager.h"
#include "media/OpalCall.h"
#include "parser/Methods.h"
#include "parser/SIPMessage.h"
#include "parser/StartLine.h"
#include "uacore/CallSession.h"
#include "uacore/RegisterSession.h"

namespace Tlx {

namespace {

// End kinds whose final message tells the far end's reason.
bool CarriesResponseText(UACORE::CallEvent endKind) {
  using E = UACORE::CallEvent;
  switch (endKind) {
    case E::Invite3xx:
    case E::Invite4xx:
    case E::Invite5xx:
    case E::Invite6xx:
    case E::ByeReceived:
    case E::CancelReceived:
      return true;
    default:
      return false;
  }
}

}  // namespace

SoftPhoneSIPEndPoint::SoftPhoneSIPEndPoint(SoftPhoneManager &manager)
    : OpalKVXEndPoint(manager), softPhone_(manager) {}

SoftPhoneSIPEndPoint::~SoftPhoneSIPEndPoint() { CloseHandlers(); }

OPAL::OpalKVXConnection *SoftPhoneSIPEndPoint::CreateConnection(OpalCall &call, const std::string &remoteParty,
                                                                const std::string &token, void *userData) {
  OPAL::OpalKVXConnection *connection = OpalKVXEndPoint::CreateConnection(call, remoteParty, token, userData);
  if (connection != nullptr) connection->SetScrambled(softPhone_.GetXORHash());
  return connection;
}

void SoftPhoneSIPEndPoint::OnRegistrationAccepted(UACORE::RegisterSession &session,
                                                  const SIPParser::SIPMessage &response) {
  OpalKVXEndPoint::OnRegistrationAccepted(session, response);
  if (auto *phone = softPhone_.GetInterface()) phone->OnRegistered("");
}

void SoftPhoneSIPEndPoint::OnRegistrationRejected(UACORE::RegisterSession &session,
                                                  const SIPParser::SIPMessage &response) {
  OpalKVXEndPoint::OnRegistrationRejected(session, response);
  int code = 0;
  std::string reason;
  // The session's last response; the one at hand when the session kept none
  // (a time-out comes here with an empty one).
  SIPParser::SIPMessage last = session.GetLastResponseReceived();
  if (!last.IsValid()) last = response;
  if (last.IsValid() && !last.IsRequest()) {
    reason = Tools::LogText(last.GetStartLineText());
    code = last.GetStatusCode();
  }
  if (auto *phone = softPhone_.GetInterface()) phone->OnRegistrationError(code, reason);
}

void SoftPhoneSIPEndPoint::OnRegistrationTimeout(UACORE::RegisterSession &session) {
  // The base's refusal alone (not this class's, which would report the
  // registrar's last answer): the front end hears of the time-out itself.
  OpalKVXEndPoint::OnRegistrationRejected(session, TimeoutResponse(session));
  if (auto *phone = softPhone_.GetInterface()) phone->OnRegistrationError(TimeoutStatus, TimeoutReason);
}

void SoftPhoneSIPEndPoint::OnUnregistration(UACORE::RegisterSession &session, const SIPParser::SIPMessage &message) {
  OpalKVXEndPoint::OnUnregistration(session, message);
  if (auto *phone = softPhone_.GetInterface()) phone->OnUnregistered("");
}

void SoftPhoneSIPEndPoint::OnSessionConnected(UACORE::CallSession &session, const SIPParser::SIPMessage &message) {
  OpalKVXEndPoint::OnSessionConnected(session, message);
  if (auto *phone = softPhone_.GetInterface()) {
    phone->StopRingBackTone();
    phone->OnCallConnected(session.GetRemoteTarget().AsString());
  }
}

std::string SoftPhoneSIPEndPoint::ClearedText(UACORE::CallEvent endKind, const SIPParser::SIPMessage &message) {
  if (!CarriesResponseText(endKind) || !message.IsValid() || message.IsRequest()) return NormalDisconnect;
  const std::uint16_t code = message.GetStatusCode();
  if ((code >= 200 && code < 300) || message.GetCSeqMethod() != SIPParser::Method::Invite) return NormalDisconnect;
  SIPParser::StartLine line;
  if (!message.GetStartLine(line) || line.GetStatusLine() == nullptr) return NormalDisconnect;
  return std::to_string(code) + " " + Tools::LogText(line.GetStatusLine()->GetReasonPhrase());
}

void SoftPhoneSIPEndPoint::OnSessionDisconnected(UACORE::CallSession &session, const SIPParser::SIPMessage &message) {
  std::shared_ptr<OPAL::OpalKVXConnection> connection = FindConnection(session);
  if (!connection) return;
  const OpalConnection::CallEndReason reason = ReleaseReason(session.GetEndKind(), session.GetEndStatus());
  // A call this side cleared is reported by the manager when OPAL clears
  // it; any other with the far end's reason, before the release, whose
  // clearing would report it otherwise.
  const bool clearedHere = connection->GetCall().GetCallEndReason() == OpalConnection::EndedByLocalUser;
  softPhone_.CallEnded(connection->GetCall().GetToken(),
                       clearedHere ? std::string() : ClearedText(session.GetEndKind(), message));
  connection->Release(reason);
}

void SoftPhoneSIPEndPoint::OnSessionAlerting(UACORE::CallSession &session, const SIPParser::SIPMessage &message) {
  OpalKVXEndPoint::OnSessionAlerting(session, message);
  if (session.GetRole() != UACORE::SIPSession::ClientRole) return;
  if (auto *phone = softPhone_.GetInterface()) {
    phone->StartRingBackTone();
    phone->OnRinging(session.GetRemoteTarget().AsString());
  }
}

void SoftPhoneSIPEndPoint::OnSessionProgress(UACORE::CallSession &session, const SIPParser::SIPMessage &message) {
  OpalKVXEndPoint::OnSessionProgress(session, message);
  if (session.GetRole() != UACORE::SIPSession::ClientRole) return;
  if (auto *phone = softPhone_.GetInterface()) phone->OnRinging(session.GetRemoteTarget().AsString());
}

bool SoftPhoneSIPEndPoint::OnIncomingCall(const SIPParser::SIPMessage &invite, UACORE::CallSession &session) {
  if (softPhone_.GetCallState() != SoftPhoneManager::Idle) {
    // One call at a time: the caller hears that this phone is busy.
    session.SetRejectCode(OPAL::OpalKVXConnection::BusyHereStatus);
    return false;
  }
  // A call whose offer the phone cannot take is refused before it rings.
  if (!OpalKVXEndPoint::OnIncomingCall(invite, session)) return false;
  const std::shared_ptr<OPAL::OpalKVXConnection> connection = FindConnection(session);
  if (!softPhone_.OnIncomingCallTaken(connection ? connection->GetCall().GetToken() : std::string())) {
    // The user placed a call meanwhile: busy, and the front end hears nothing.
    session.SetRejectCode(OPAL::OpalKVXConnection::BusyHereStatus);
    if (connection) connection->Release(OpalConnection::EndedByLocalBusy);
    return false;
  }
  if (auto *phone = softPhone_.GetInterface()) {
    phone->StartRingBackTone();
    phone->OnIncomingCall(invite.GetFromURI().AsString());
  }
  return true;
}

void SoftPhoneSIPEndPoint::OnIncomingMessage(const SIPParser::SIPMessage &message) {
  softPhone_.OnInstantMessage(message);
}

void SoftPhoneSIPEndPoint::OnUserAgentEventA(const SIPParser::SIPURI &uri) { softPhone_.OnUserAgentEventA(uri); }

void SoftPhoneSIPEndPoint::OnUserAgentEventB(const SIPParser::SIPURI &uri) { softPhone_.OnUserAgentEventB(uri); }

}  // namespace Tlx
