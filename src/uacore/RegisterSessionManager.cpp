#include "uacore/RegisterSessionManager.h"

namespace UACORE {

namespace {

const char *const EmptyReferenceName = "SIPSession";
// What a request this manager does not serve gets, sent outside any transaction.
constexpr std::uint16_t NotServedStatus = 400;
// A REGISTER from elsewhere, while this user agent keeps no registrar.
constexpr std::uint16_t RegistrarRefusedStatus = 403;

}  // namespace

RegisterSessionManager::RegisterSessionManager(SIP::SIPUserAgent &userAgent, unsigned processorCount,
                                               std::size_t stackSize)
    : SIPSessionManager(userAgent, processorCount, stackSize, ManagerName) {}

RegisterSessionManager::~RegisterSessionManager() {
  // The sessions still here reach this manager's own members when they go.
  DestroyAllSessions();
}

SIPSession *RegisterSessionManager::OnCreateClientSession(const Profiles::ProfileUA &profile,
                                                          const std::string &sessionId) {
  plat::Lock lock(sessionLock_);
  auto *session = new RegisterSession(*this, profile, sessionId);
  session->SetScrambled(scramble_);
  registrations_[session->GetSessionURI().AsString()] = session;
  return session;
}

SessionRef RegisterSessionManager::OnCreateServerSession(const SIPParser::SIPMessage &) {
  return SessionRef(EmptyReferenceName);
}

RegisterSession *RegisterSessionManager::CreateRegisterSession(const Profiles::ProfileUA &profile,
                                                               const std::string &sessionId,
                                                               SessionRef &reference) {
  plat::Lock lock(sessionLock_);
  if (FindGCRefBySessionId(sessionId)) return nullptr;
  SIPSession *session = CreateClientSession(profile, sessionId);
  if (session == nullptr) return nullptr;
  reference = session->CreateGCReference("RegisterSessionManager::CreateRegisterSession");
  return static_cast<RegisterSession *>(session);
}

RegisterSession *RegisterSessionManager::FindRegisterSession(const std::string &addressOfRecord,
                                                             SessionRef &reference) {
  plat::Lock lock(sessionLock_);
  auto it = registrations_.find(addressOfRecord);
  if (it == registrations_.end()) {
    reference = SessionRef(EmptyReferenceName);
    return nullptr;
  }
  reference = it->second->CreateGCReference("Auto");
  return it->second;
}

RegisterSession *RegisterSessionManager::FindRegisterSessionByCallId(const std::string &callId,
                                                                     SessionRef &reference) {
  reference = FindCRefByCallId(callId);
  return dynamic_cast<RegisterSession *>(reference.GetObject());
}

bool RegisterSessionManager::RemoveRegisterSession(const std::string &addressOfRecord) {
  plat::Lock lock(sessionLock_);
  return registrations_.erase(addressOfRecord) > 0;
}

bool RegisterSessionManager::RemoveRegisterSession(const std::string &addressOfRecord,
                                                   const RegisterSession &session) {
  plat::Lock lock(sessionLock_);
  auto it = registrations_.find(addressOfRecord);
  if (it == registrations_.end() || it->second != &session) return false;
  registrations_.erase(it);
  return true;
}

void RegisterSessionManager::OnInboundMessage(SIP::SIPMessageArrival &event, SIPSession *session) {
  const SIPParser::SIPMessage &message = event.GetMessage();
  if (!message.IsRequest()) {
    // Responses to this side's REGISTERs run at once on this thread.
    SessionRef reference;
    RegisterSession *target = nullptr;
    if (message.GetCSeqMethod() == "REGISTER") target = FindRegisterSession(message.GetToURI().AsString(), reference);
    if (target == nullptr || target->GetCallId() != message.GetCallIdText())
      target = FindRegisterSessionByCallId(message.GetCallIdText(), reference);
    if (target != nullptr) target->OnHandleResponse(message);
    return;
  }
  if (message.IsRegister() || message.IsSubscribe() || message.IsNotify()) {
    OnRegistrarRequest(event, session);
    return;
  }
  SIPParser::SIPMessage request(message);
  SIPParser::SIPMessage response;
  if (!message.IsAck() && request.CreateResponse(response, NotServedStatus)) GetUserAgent().TransportWrite(response);
}

void RegisterSessionManager::OnRegistrarRequest(SIP::SIPMessageArrival &event, SIPSession *session) {
  const SIPParser::SIPMessage &message = event.GetMessage();
  if (!message.IsRegister()) {
    SIPSessionManager::OnInboundMessage(event, session);
    return;
  }
  SIPParser::SIPMessage request(message);
  SIPParser::SIPMessage response;
  if (request.CreateResponse(response, RegistrarRefusedStatus)) SendMessage(response);
}

void RegisterSessionManager::OnRegistrationAccepted(RegisterSession &, const SIPParser::SIPMessage &) {}
void RegisterSessionManager::OnRegistrationRejected(RegisterSession &, const SIPParser::SIPMessage &) {}
void RegisterSessionManager::OnRegistrationTimeout(RegisterSession &) {}
void RegisterSessionManager::OnUnregistration(RegisterSession &, const SIPParser::SIPMessage &) {}

}  // namespace UACORE
