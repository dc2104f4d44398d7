/*
 * Keeps the registration sessions of both sides of REGISTER and routes inbound messages to them.
 * Client sessions are filed in registrations_ by their session URI string. Server sessions are
 * counted from creation, and once a binding is granted they are filed in bindings_ under the
 * database key of their address-of-record. Responses go straight to the matching client session.
 * REGISTER, SUBSCRIBE and NOTIFY pass registrar checks before the base manager queues them, and
 * any other request gets 400. The maps and counters are guarded by sessionLock_, while database
 * removals and session Destroy calls run after it is released.
 */
#include "uacore/RegisterSessionManager.h"

#include "parser/Methods.h"
#include "parser/StatusCodes.h"
#include "platform/Trace.h"
#include "uacore/LogText.h"

#include <vector>

namespace UACORE {

namespace {

namespace Status = SIPParser::Status;

// What a request this manager does not serve gets, sent outside any transaction.
constexpr std::uint16_t NotServedStatus = Status::BadRequest;
// A request from elsewhere that names one of this user agent's own
// registrations by its Call-ID.
// Too many server sessions waiting for an answer to their challenge.
constexpr std::uint16_t BusyStatus = Status::ServiceUnavailable;

}  // namespace

RegisterSessionManager::RegisterSessionManager(SIP::SIPUserAgent &userAgent, unsigned processorCount,
                                               std::size_t stackSize, const std::string &databasePath)
    : SIPSessionManager(userAgent, processorCount, stackSize, ManagerName),
      database_(std::make_unique<RegistrationDatabase>(databasePath)),
      stateAgent_(std::make_unique<RFC3265::RFC3265StateAgent>(&userAgent)),
      package_(std::make_unique<RFC3680::RFC3680Package>(*stateAgent_)) {
  // package_ was built on *stateAgent_, so the agent must already exist here. The name registered
  // here is the one OnRFC3680NewSubscription looks up; with no package under it, new subscriptions
  // get 500.
  stateAgent_->AddEventPackage(RFC3680::RFC3680Package::PackageName, package_.get());
  // Captures this and is handed to every subscription made in OnRFC3680NewSubscription, so it must
  // not outlive the manager.
  registrationEventNotifier_ = [this](RFC3265::RFC3265Subscription *subscription) {
    _OnRegistrationEvent(subscription);
  };
}

RegisterSessionManager::~RegisterSessionManager() {
  // The qualified call runs this class's Shutdown even during destruction. The package is released
  // before the state agent it was built on, and the database goes last, after the sessions that
  // use it are gone.
  RegisterSessionManager::Shutdown();
  package_.reset();
  stateAgent_.reset();
  database_.reset();
}

void RegisterSessionManager::Shutdown() {
  // The sessions still here reach this manager's own members when they go.
  // Their bindings stay in the database: they are what a restart recovers.
  {
    plat::Lock lock(sessionLock_);
    // Set under the same lock TakeBinding reads it with, so a binding taken after this point keeps
    // its database row.
    closing_ = true;
  }
  // Work of a session already under way when it was destroyed may still be
  // using the database and the callbacks: it ends with the queue.
  SIPSessionManager::Shutdown();
}

SIPSession *RegisterSessionManager::OnCreateClientSession(const Profiles::ProfileUA &profile,
                                                          const std::string &sessionId) {
  plat::Lock lock(sessionLock_);
  // The scramble setting is copied at creation; changing scramble_ later does not reach existing
  // sessions.
  auto *session = new RegisterSession(*this, profile, sessionId);
  session->SetScrambled(scramble_);
  // A second client session with the same URI overwrites the entry, so lookups by address then
  // find only the newer one.
  registrations_[session->GetSessionURI().AsString()] = session;
  return session;
}

SessionRef RegisterSessionManager::OnCreateServerSession(const SIPParser::SIPMessage &request) {
  // Only REGISTER opens a server session. A SUBSCRIBE or NOTIFY whose Call-ID matches no session
  // gets an empty reference here.
  if (!request.IsRegister()) return SessionRef(SIPSession::ClassName);
  plat::Lock lock(sessionLock_);
  // Not filed as a binding yet: only a granted REGISTER replaces the
  // binding of its address-of-record (FileBinding).
  auto *session = new RegisterSession(*this, request, request.GetCallIdText());
  // Counted until EndServerSession; GetPendingCount subtracts the granted bindings from this
  // total.
  ++serverSessions_;
  return session->CreateGCReference("RegisterSessionManager::OnCreateServerSession");
}

RegisterSession *RegisterSessionManager::CreateRegisterSession(const Profiles::ProfileUA &profile,
                                                               const std::string &sessionId,
                                                               SessionRef &reference) {
  plat::Lock lock(sessionLock_);
  // A session id already in use yields null and creates nothing.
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
    reference = SessionRef(SIPSession::ClassName);
    return nullptr;
  }
  // The reference is made while the lock is held, before the pointer leaves the map.
  reference = it->second->CreateGCReference("Auto");
  return it->second;
}

RegisterSession *RegisterSessionManager::FindRegisterSessionByCallId(const std::string &callId,
                                                                     SessionRef &reference) {
  // No lock is taken here. The result is null when the Call-ID is unknown or when it belongs to a
  // session that is not a RegisterSession.
  reference = FindCRefByCallId(callId);
  return dynamic_cast<RegisterSession *>(reference.GetObject());
}

bool RegisterSessionManager::RemoveRegisterSession(const std::string &addressOfRecord) {
  plat::Lock lock(sessionLock_);
  // Erases whatever session holds the address. The overload below removes the entry only when it
  // still points at the given session, so a newer session filed under the same URI stays.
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

// --- bindings --------------------------------------------------------------------

RegisterSession *RegisterSessionManager::FindBinding(const SIPParser::SIPURI &addressOfRecord,
                                                     SessionRef &reference) {
  plat::Lock lock(sessionLock_);
  // FileBinding, TakeBinding and this lookup all go through MakeKey, so the same address always
  // lands in the same slot.
  auto it = bindings_.find(RegistrationDatabase::MakeKey(addressOfRecord));
  if (it == bindings_.end()) {
    reference = SessionRef(SIPSession::ClassName);
    return nullptr;
  }
  reference = it->second->CreateGCReference("Auto");
  return it->second;
}

std::size_t RegisterSessionManager::GetBindingCount() {
  plat::Lock lock(sessionLock_);
  return bindings_.size();
}

std::size_t RegisterSessionManager::GetPendingCount() {
  plat::Lock lock(sessionLock_);
  // With 5 server sessions and 3 bindings, 2 are pending. If bindings ever outnumber the counter,
  // the result is 0 rather than a wrapped unsigned value.
  return serverSessions_ > bindings_.size() ? serverSessions_ - bindings_.size() : 0;
}

void RegisterSessionManager::SetMaximumPending(std::size_t maximum) {
  plat::Lock lock(sessionLock_);
  // Compared with >= in OnRegistrarRequest, so a maximum of 0 refuses every new REGISTER that
  // reaches the check.
  maximumPending_ = maximum;
}

void RegisterSessionManager::FileBinding(RegisterSession &session) {
  SessionRef replaced;
  {
    plat::Lock lock(sessionLock_);
    // A session that is already gone is never filed, so the map cannot point at it.
    if (!session.IsAlive()) return;
    // operator[] creates an empty slot for a first binding of this address.
    RegisterSession *&slot = bindings_[RegistrationDatabase::MakeKey(session.GetSessionURI())];
    // The reference keeps the older session reachable until it is destroyed below, after the lock
    // is released.
    if (slot != nullptr && slot != &session) replaced = slot->CreateGCReference("RegisterSessionManager::FileBinding");
    slot = &session;
  }
  // The older session no longer holds the binding: its end leaves it alone.
  if (replaced) replaced->Destroy();
}

SessionRef RegisterSessionManager::TakeBinding(const SIPParser::SIPURI &addressOfRecord,
                                               const RegisterSession *only) {
  SessionRef holder(SIPSession::ClassName);
  {
    plat::Lock lock(sessionLock_);
    auto it = bindings_.find(RegistrationDatabase::MakeKey(addressOfRecord));
    // With only set, the binding is taken only while that session still holds it, so a session
    // replaced by FileBinding cannot remove its successor's binding. Otherwise the returned holder
    // is empty.
    if (it == bindings_.end() || (only != nullptr && it->second != only)) return holder;
    holder = it->second->CreateGCReference("RegisterSessionManager::TakeBinding");
    bindings_.erase(it);
    if (closing_) return holder;
  }
  // The database row is removed outside the lock.
  database_->RemoveRegistration(addressOfRecord);
  return holder;
}

void RegisterSessionManager::EndServerSession(RegisterSession &session) {
  {
    plat::Lock lock(sessionLock_);
    // Guards the count against dropping below zero if a session ends twice.
    if (serverSessions_ > 0) --serverSessions_;
  }
  // Passing the session drops only a binding it still holds itself.
  TakeBinding(session.GetSessionURI(), &session);
}

// --- message arrival ---------------------------------------------------------------

void RegisterSessionManager::OnInboundMessage(SIP::SIPMessageArrival &event, SIPSession *session) {
  const SIPParser::SIPMessage &message = event.GetMessage();
  if (!message.IsRequest()) {
    // Responses to this side's REGISTERs run at once on this thread; they
    // reach client sessions only.
    SessionRef reference;
    RegisterSession *target = nullptr;
    // The To URI lookup is used only for REGISTER responses, and its result must carry the
    // response's Call-ID. Otherwise the Call-ID lookup decides, for example when a newer client
    // session took over the same URI.
    if (message.GetCSeqMethod() == SIPParser::Method::Register)
      target = FindRegisterSession(message.GetToURI().AsString(), reference);
    if (target == nullptr || target->GetCallId() != message.GetCallIdText())
      target = FindRegisterSessionByCallId(message.GetCallIdText(), reference);
    // A server-role session that happens to share the Call-ID gets nothing.
    if (target != nullptr && target->GetRole() == SIPSession::ClientRole) target->OnHandleResponse(message);
    return;
  }
  if (message.IsRegister() || message.IsSubscribe() || message.IsNotify()) {
    OnRegistrarRequest(event, session);
    return;
  }
  SIPParser::SIPMessage request(message);
  SIPParser::SIPMessage response;
  // ACK is never answered. Any other request is answered 400 straight through the transport, with
  // no transaction or session.
  if (!message.IsAck() && request.CreateResponse(response, NotServedStatus)) GetUserAgent().TransportWrite(response);
}

void RegisterSessionManager::OnRegistrarRequest(SIP::SIPMessageArrival &event, SIPSession *session) {
  const SIPParser::SIPMessage &message = event.GetMessage();
  // A session was found for this Call-ID, but it is a client one.
  if (session != nullptr && session->GetRole() != SIPSession::ServerRole) {
    // The Call-ID of one of this user agent's own registrations: whatever
    // it asks, it does not reach that registration.
    LogDetailFor(message, "REGISTRAR: Request naming our own registration refused");
    SendAnswer(message, Status::Forbidden);
    return;
  }
  if (!message.IsRegister()) {
    // SUBSCRIBE and NOTIFY skip the pending limit below.
    SIPSessionManager::OnInboundMessage(event, session);
    return;
  }
  // A REGISTER without a To header is dropped without an answer.
  if (!message.HasTo()) return;
  if (session == nullptr) {
    // Answering at once keeps an un-REGISTER for an unbound address from opening a session that
    // counts as pending.
    if (message.IsUnregister()) {
      SessionRef bound;
      if (FindBinding(message.GetToURI(), bound) == nullptr) {
        // Nothing bound there: nothing to remove.
        SendAnswer(message, Status::Ok);
        return;
      }
    }
    // Only requests with no session yet are limited; follow-ups on existing sessions always pass.
    if (GetPendingCount() >= maximumPending_) {
      LogDetailFor(message, "REGISTRAR: Too many registrations pending, REGISTER refused");
      SendAnswer(message, BusyStatus);
      return;
    }
  }
  SIPSessionManager::OnInboundMessage(event, session);
}

void RegisterSessionManager::LogDetailFor(const SIPParser::SIPMessage &message, const std::string &text) {
  // The Call-ID goes through LogSafe before it is written.
  if (Detail != nullptr) Detail->LogAs(__FILE__, __LINE__, LogSafe(message.GetCallIdText()), text);
}

// --- registrar decisions -------------------------------------------------------------

std::int32_t RegisterSessionManager::OnAcceptRegistration(RegisterSession &, const SIPParser::SIPMessage &) {
  // The default decision is Reject, which makes OnNewRegistration answer 403 and arm the pending
  // lifetime.
  return RegisterSession::Reject;
}

bool RegisterSessionManager::OnGetUserPassword(const SIPParser::SIPURI &, std::string &, RegisterSession &) {
  // Returning false makes CheckDigest answer 500, even for a correct digest.
  return false;
}

// Returning true lets a request whose digest matched be granted; false turns it into 500 with the
// database error reason.
bool RegisterSessionManager::OnUpdateRegistration(RegisterSession &, const SIPParser::SIPURI &) { return true; }

// --- registration event package --------------------------------------------------------

void RegisterSessionManager::_OnRegistrationEvent(RFC3265::RFC3265Subscription *subscription) {
  SIPParser::SIPURI contact;
  // The contact found here is discarded; only the lookup runs.
  if (subscription != nullptr) OnRegistrationEvent(*subscription, contact);
}

bool RegisterSessionManager::OnRegistrationEvent(RFC3265::RFC3265Subscription &subscription,
                                                 SIPParser::SIPURI &contact) {
  SIPParser::SIPMessage registration;
  // The stored REGISTER for the subscribed resource decides the contact; false when none is
  // stored.
  if (!database_->FindRegistration(subscription.GetResourceURI(), registration)) return false;
  SIPParser::Via client;
  const std::size_t vias = registration.GetViaSize();
  if (vias > 0 && registration.GetViaAt(vias - 1, client) && client.IsBehindNAT()) {
    contact = SIPParser::SIPURI();
    contact.SetHost(client.GetReceiveAddress());
    contact.SetPort(std::to_string(client.GetRPort() != 0 ? client.GetRPort() : client.GetPort()));
    return true;
  }
  // Not behind NAT: the first Contact URI of the stored REGISTER.
  contact = registration.GetTopContactURI().GetURI();
  return true;
}

void RegisterSessionManager::OnRFC3680NewSubscription(RegisterSession &session,
                                                      const SIPParser::SIPMessage &request) {
  RFC3265::RFC3265EventPackage *package = stateAgent_->FindEventPackage(RFC3680::RFC3680Package::PackageName);
  if (package == nullptr) {
    session.SendAcceptByRejection(request, Status::ServerInternalError, std::string(), std::string());
    return;
  }
  // 200 is sent before the resource is found or created.
  session.SendAcceptByRejection(request, Status::Ok, std::string(), std::string());
  const SIPParser::SIPURI to = request.GetToURI();
  SIPParser::SIPURI resourceURI;
  // Only the user and host of To form the resource URI, so its port and parameters are dropped.
  resourceURI.SetUser(to.GetUser());
  resourceURI.SetHost(to.GetHost());
  RFC3265::ResourceRef resource = package->FindResource(resourceURI);
  // A resource not yet known is created only when OnValidateSubscriptionResource returns true.
  if (!resource && OnValidateSubscriptionResource(resourceURI)) resource = package->CreateResource(resourceURI);
  if (!resource) return;
  // The subscription is identified by the SUBSCRIBE's Call-ID and From URI and notifies through
  // registrationEventNotifier_.
  resource->AddSubscription(new RFC3265::RFC3265Subscription(request.GetCallIdText(), request.GetFromURI(),
                                                             resourceURI, registrationEventNotifier_, *package));
}

void RegisterSessionManager::OnRFC3680SubscriptionRequest(RegisterSession &session,
                                                          const SIPParser::SIPMessage &request) {
  // A refresh is only acknowledged; the subscription itself is left unchanged.
  session.SendAcceptByRejection(request, Status::Ok, std::string(), std::string());
}

void RegisterSessionManager::OnRFC3680SubscriptionExpire(RegisterSession &) {}
void RegisterSessionManager::OnRFC3680Unsubscribe(RegisterSession &, const SIPParser::SIPMessage &) {}
void RegisterSessionManager::OnRFC3680Notification(RegisterSession &, const SIPParser::SIPMessage &) {}

bool RegisterSessionManager::OnValidateSubscriptionResource(const SIPParser::SIPURI &) {
  plat::AssertionFailed(__FILE__, __LINE__, "RegisterSessionManager: function not implemented");
  return false;
}

// These hooks have empty bodies. Sessions call them after they have already answered and changed
// state.
void RegisterSessionManager::OnRegistrationAccepted(RegisterSession &, const SIPParser::SIPMessage &) {}
void RegisterSessionManager::OnRegistrationRejected(RegisterSession &, const SIPParser::SIPMessage &) {}
void RegisterSessionManager::OnRegistrationTimeout(RegisterSession &) {}
void RegisterSessionManager::OnUnregistration(RegisterSession &, const SIPParser::SIPMessage &) {}

}  // namespace UACORE
