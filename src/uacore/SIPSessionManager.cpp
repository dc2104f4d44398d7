/*
 * Keeps the sessions of one user agent in two maps, one by session id and one by Call-ID, both
 * under a single lock. Each stack event goes to the session its Call-ID names; a new request gets
 * a new server session, and a request that no session takes gets a 489 answer. Session events pass
 * through a queue with several threads, and manager events through a one-thread queue made on
 * first use. Removal takes a session out of both maps and marks it dead, then stops its timers and
 * hands it to the collector. Shutdown sets a flag that stops new sessions, removes the remaining
 * ones, then ends both queues.
 */
#include "uacore/SIPSessionManager.h"

#include "parser/StatusCodes.h"
#include "platform/Trace.h"
#include "transport/SIPTransport.h"
#include "transport/SIPTransportManager.h"
#include "uacore/LogText.h"
#include "uacore/RegisterSession.h"

#include <vector>

namespace UACORE {

namespace {

namespace Status = SIPParser::Status;

const char *const LoggerName = "SIP Session Manager";

// 489 Bad Event: what the base answers to a request that no session takes.
constexpr std::uint16_t UnhandledRequestStatus = Status::BadEvent;

}  // namespace

SIPSessionEvent::SIPSessionEvent(SIPSession &session, std::int32_t kind, const SIPParser::SIPMessage &message)
    : session_(&session), kind_(kind), message_(message), reference_(session.CreateGCReference("SIPSessionEvent")) {}

SIPSessionManager::SIPSessionManager(SIP::SIPUserAgent &userAgent, unsigned processorCount, std::size_t stackSize,
                                     const std::string &name)
    : userAgent_(userAgent), name_(name) {
  SetName(LoggerName);
  // processorCount threads take session events. Each void* is a SIPSessionEvent, and
  // OnSessionEvent takes ownership of it.
  sessionQueue_ = std::make_unique<EQ::EventQueue>(
      [this](EQ::EventQueue &, void *event) { OnSessionEvent(static_cast<SIPSessionEvent *>(event)); },
      processorCount, stackSize, QueueMaximum, name);
}

SIPSessionManager::~SIPSessionManager() { SIPSessionManager::Shutdown(); }

void SIPSessionManager::Shutdown() {
  {
    plat::Lock lock(sessionLock_);
    // From here on the create methods return nothing, so the sweep below cannot miss a session
    // made while it runs.
    shuttingDown_ = true;
  }
  // The sessions go first: their timers and the work they start reach the
  // manager. Work already running or queued ends with the queues, while
  // the callbacks it calls still exist.
  DestroyAllSessions();
  StopSessionQueue();
  StopManagerQueue();
}

bool SIPSessionManager::IsShuttingDown() {
  plat::Lock lock(sessionLock_);
  return shuttingDown_;
}

void SIPSessionManager::DestroyAllSessions() {
  std::vector<std::string> remaining;
  {
    plat::Lock lock(sessionLock_);
    // The ids are copied so the sweep can run without the session lock, which RemoveSession takes.
    for (const auto &[id, session] : sessionsById_) remaining.push_back(id);
  }
  for (const std::string &id : remaining) {
    SessionRef session = FindGCRefBySessionId(id);
    if (session) session->Destroy();
    RemoveSession(id);  // in case its Destroy had already been called
  }
}

void SIPSessionManager::StopSessionQueue() {
  std::unique_ptr<EQ::EventQueue> queue;
  {
    plat::Lock lock(sessionQueueLock_);
    // After the swap, PostSessionEvent finds no queue and drops new events. The queue itself is
    // destroyed outside the lock.
    queue.swap(sessionQueue_);
  }
  // Outside the lock: the work still queued may post more, which is
  // dropped from now on.
  queue.reset();
}

void SIPSessionManager::StopManagerQueue() {
  std::unique_ptr<EQ::EventQueue> queue;
  {
    plat::Lock lock(managerQueueLock_);
    queue.swap(managerQueue_);
  }
  queue.reset();
}

// --- factories ----------------------------------------------------------------

SIPSession *SIPSessionManager::OnCreateClientSession(const Profiles::ProfileUA &, const std::string &) {
  // Subclasses that make client sessions override this; the base reports an assertion and returns
  // null, which CreateClientSession passes on.
  plat::AssertionFailed(__FILE__, __LINE__, "SIPSessionManager: function not implemented");
  return nullptr;
}

SessionRef SIPSessionManager::OnCreateServerSession(const SIPParser::SIPMessage &request) {
  // The base makes a plain server session whose id is the request's Call-ID. The returned
  // reference keeps the session alive until it is stored in the maps.
  auto *session = new SIPSession(*this, request, request.GetCallIdText());
  return session->CreateGCReference("SIPSessionManager::OnCreateServerSession");
}

SIPSession *SIPSessionManager::CreateClientSession(const Profiles::ProfileUA &profile, const std::string &sessionId) {
  plat::Lock lock(sessionLock_);
  // No session is made once shutdown has begun.
  if (shuttingDown_) return nullptr;
  SIPSession *session = OnCreateClientSession(profile, sessionId);
  if (session == nullptr) return nullptr;
  // An id or Call-ID that is already present is overwritten, so the map then points to the new
  // session.
  sessionsById_[session->GetSessionId()] = session;
  sessionsByCallId_[session->GetCallId()] = session;
  return session;
}

SessionRef SIPSessionManager::CreateServerSession(const SIPParser::SIPMessage &request) {
  plat::Lock lock(sessionLock_);
  // Empty references carry the class name, like every other not-found result in this manager.
  if (shuttingDown_) return SessionRef(SIPSession::ClassName);
  SessionRef session = OnCreateServerSession(request);
  if (!session) return SessionRef(SIPSession::ClassName);
  sessionsById_[session->GetSessionId()] = session.GetObject();
  sessionsByCallId_[session->GetCallId()] = session.GetObject();
  return session;
}

// --- look-up and removal --------------------------------------------------------

SessionRef SIPSessionManager::FindCRefByCallId(const std::string &callId) {
  if (callId.empty()) return SessionRef(SIPSession::ClassName);
  plat::Lock lock(sessionLock_);
  auto it = sessionsByCallId_.find(callId);
  if (it == sessionsByCallId_.end()) return SessionRef(SIPSession::ClassName);
  // The reference is made under the session lock, so the session cannot be removed and deleted
  // between being found and being referenced.
  return it->second->CreateGCReference("SIPSessionManager::FindCRefByCallId");
}

SessionRef SIPSessionManager::FindGCRefBySessionId(const std::string &sessionId) {
  if (sessionId.empty()) return SessionRef(SIPSession::ClassName);
  plat::Lock lock(sessionLock_);
  auto it = sessionsById_.find(sessionId);
  if (it == sessionsById_.end()) return SessionRef(SIPSession::ClassName);
  return it->second->CreateGCReference("SIPSessionManager::FindGCRefBySessionId");
}

RegisterSession *SIPSessionManager::FindRegisterSessionById(const std::string &sessionId, SessionRef &reference) {
  reference = FindGCRefBySessionId(sessionId);
  // Returns null when the id is unknown or names another kind of session. The reference keeps the
  // object alive while the caller uses the pointer.
  return dynamic_cast<RegisterSession *>(reference.GetObject());
}

std::size_t SIPSessionManager::GetSessionCount() {
  plat::Lock lock(sessionLock_);
  return sessionsById_.size();
}

bool SIPSessionManager::RemoveSession(const std::string &sessionId) {
  SessionRef session;
  {
    plat::Lock lock(sessionLock_);
    auto it = sessionsById_.find(sessionId);
    if (it == sessionsById_.end()) return false;
    SIPSession *found = it->second;
    session = found->CreateGCReference("SIPSessionManager::RemoveSession");
    sessionsById_.erase(it);
    // The Call-ID entry is erased only if it still names this session, since a later session with
    // the same Call-ID may have taken the slot.
    auto byCall = sessionsByCallId_.find(found->GetCallId());
    if (byCall != sessionsByCallId_.end() && byCall->second == found) sessionsByCallId_.erase(byCall);
    // The session is marked dead under the lock, so PostSessionEvent and OnSessionEvent treat
    // events arriving from now on as dropped.
    found->SetAlive(false);
  }
  // Outside the session lock: a timer notifier of this session running now
  // may be waiting for that lock, and disarming waits for the notifier.
  session->OnDestroy();
  session->Cleanup();
  session->DisarmTimers();
  // Without other holders the session is deleted at once, else by the
  // collector once the last of them lets go.
  SIPSession *object = session.GetObject();
  session = SessionRef();
  GC::Collector<SIPSession>::GetInstance().DestroyObject(object);
  return true;
}

// --- stack events ------------------------------------------------------------------

void SIPSessionManager::OnStackEvent(std::unique_ptr<SIP::SIPStackEvent> event) {
  if (!event) return;
  // An event with no matching session still goes on, with an empty reference.
  SessionRef session = FindCRefByCallId(event->GetTransactionId().GetCallId());
  ProcessStackEvent(std::move(session), std::move(event));
}

void SIPSessionManager::ProcessStackEvent(SessionRef reference, std::unique_ptr<SIP::SIPStackEvent> event) {
  SIPSession *session = reference.GetObject();
  const std::int32_t kind = event->GetKind();
  auto logEvent = [&](const char *marker, const std::string &detail) {
    if (Detail != nullptr)
      Detail->LogAs(__FILE__, __LINE__, LogSafe(event->GetTransactionId().GetCallId()),
                    std::string("Event: ") + marker + LogSafe(detail));
  };
  const std::string method = event->GetTransactionId().GetMethod();
  if (kind == SIP::SIPStackEvent::UnknownTransaction) {
    // Handed on without a session too: the manager may still owe something
    // to one that has left (a call's ACK to a 2xx that came again).
    if (session != nullptr) logEvent("---> UnknownTransaction - ", method);
    OnUnknownTransaction(static_cast<SIP::SIPUnknownTransaction &>(*event));
    return;
  }
  // Without a session only arrivals go on, since they may start one; timer and transport events
  // for a removed session are ignored.
  if (session == nullptr && kind != SIP::SIPStackEvent::MessageArrival) return;
  switch (kind) {
    case SIP::SIPStackEvent::MessageArrival: {
      auto &arrival = static_cast<SIP::SIPMessageArrival &>(*event);
      logEvent("---> Inbound - ", arrival.GetMessage().GetStartLineText());
      OnInboundMessage(arrival, session);
      break;
    }
    case SIP::SIPStackEvent::TimerExpire:
      logEvent("---> TimerExpire - ", method);
      OnTimerExpire(static_cast<SIP::SIPTimerExpire &>(*event), session);
      break;
    case SIP::SIPStackEvent::TransportWrite:
      logEvent("---> TransportWrite - ", method);
      OnTransportWrite(static_cast<SIP::SIPTransportWrite &>(*event), session);
      break;
    case SIP::SIPStackEvent::TransportWriteError:
      logEvent("---> TransportError - ", method);
      OnTransportError(SIP::SIPStackEvent::TransportWriteError, session);
      break;
    default:
      plat::AssertionFailed(__FILE__, __LINE__, "SIPSessionManager: logic error, unexpected stack event");
      break;
  }
}

void SIPSessionManager::OnInboundMessage(SIP::SIPMessageArrival &event, SIPSession *session) {
  if (session != nullptr) {
    session->OnIncomingSIPMessage(event);
    return;
  }
  const SIPParser::SIPMessage &message = event.GetMessage();
  // Responses and ACKs never start a session, and OnUnhandledRequest ignores them, so they are
  // dropped.
  if (!message.IsRequest() || message.IsAck()) {
    OnUnhandledRequest(message);
    return;
  }
  // A null reference here means shutdown has begun or the factory made nothing; the request then
  // gets a 489 answer.
  SessionRef created = CreateServerSession(message);
  if (created)
    created->OnIncomingSIPMessage(event);
  else
    OnUnhandledRequest(message);
}

void SIPSessionManager::OnTransportWrite(SIP::SIPTransportWrite &event, SIPSession *session) {
  if (session != nullptr) session->OnSIPMessageSent(event);
}

// The base ignores unknown transactions; a subclass that still owes something to a session that
// has left handles them here.
void SIPSessionManager::OnUnknownTransaction(SIP::SIPUnknownTransaction &) {}

void SIPSessionManager::OnUnhandledRequest(const SIPParser::SIPMessage &message) {
  if (!message.IsRequest() || message.IsAck()) return;
  SendAnswer(message, UnhandledRequestStatus);
}

void SIPSessionManager::OnTimerExpire(SIP::SIPTimerExpire &event, SIPSession *session) {
  if (session != nullptr) session->OnTimerExpire(event);
}

void SIPSessionManager::OnTransportError(std::int32_t kind, SIPSession *session) {
  if (session != nullptr) session->OnTransportFailure(kind);
}

// --- queues -------------------------------------------------------------------------

void SIPSessionManager::PostSessionEvent(SIPSession &session, SIPSessionEvent *event) {
  bool posted = false;
  // The check is made without the queue lock. If RemoveSession marks the session dead just after a
  // successful post, OnSessionEvent passes the event to the dropped hook.
  if (session.IsAlive()) {
    plat::Lock lock(sessionQueueLock_);
    posted = sessionQueue_ && sessionQueue_->PostEvent(event);
  }
  // A session already taken away may still owe an answer (not so when the
  // queue is gone: the manager is shutting down).
  if (!posted && !session.IsAlive()) session.OnSessionEventDropped(event->GetKind(), event->GetMessage());
  if (!posted) delete event;
}

std::size_t SIPSessionManager::GetSessionQueueSize() {
  plat::Lock lock(sessionQueueLock_);
  return sessionQueue_ ? sessionQueue_->GetSize() : 0;
}

void SIPSessionManager::OnSessionEvent(SIPSessionEvent *event) {
  // Takes back ownership of the event posted by PostSessionEvent; the reference inside the event
  // keeps the session valid for both calls.
  std::unique_ptr<SIPSessionEvent> owned(event);
  if (!owned) return;
  if (owned->GetSession().IsAlive())
    owned->GetSession().OnSessionEvent(owned->GetKind(), owned->GetMessage());
  else
    owned->GetSession().OnSessionEventDropped(owned->GetKind(), owned->GetMessage());
}

void SIPSessionManager::PostSessionManagerEvent(std::unique_ptr<SIPParser::SIPMessage> message) {
  plat::Lock lock(managerQueueLock_);
  // The queue is made on the first post and has one processor, so manager events are handled one
  // at a time.
  if (!managerQueue_) {
    managerQueue_ = std::make_unique<EQ::EventQueue>(
        [this](EQ::EventQueue &, void *object) {
          ProcessSessionManagerEvent(std::unique_ptr<SIPParser::SIPMessage>(static_cast<SIPParser::SIPMessage *>(object)));
        },
        1, ManagerQueueStackSize, QueueMaximum, ManagerQueueName);
  }
  // Ownership passes to the queue only when posting succeeds; otherwise message deletes the object
  // on return.
  if (managerQueue_->PostEvent(message.get())) message.release();
}

// The base does nothing, and the message is deleted on return.
void SIPSessionManager::ProcessSessionManagerEvent(std::unique_ptr<SIPParser::SIPMessage>) {}

// --- sending ----------------------------------------------------------------------------

bool SIPSessionManager::SendMessage(const SIPParser::SIPMessage &message) {
  SIPParser::TransactionId id;
  // The transaction id that the user agent fills in is not kept; a nonzero result counts as sent.
  return userAgent_.SendMessage(message, id) != 0;
}

void SIPSessionManager::SendAnswer(const SIPParser::SIPMessage &request, std::uint16_t code) {
  SIPParser::SIPMessage copy(request);
  SIPParser::SIPMessage response;
  // The request is copied because CreateResponse is called on a non-const message; if it fails,
  // nothing is sent.
  if (copy.CreateResponse(response, code)) SendMessage(response);
}

bool SIPSessionManager::ConstructVia(const plat::Address &destination, SIPParser::Via &via, std::int32_t kind,
                                     std::uint16_t port) {
  static const char *const transportNames[] = {"UDP", "TCP", "TLS"};
  // kind is checked to lie between UDP and TLS before it is used to index the three names. A
  // transport that has not been set up also fails.
  if (kind < SIPTransports::SIPTransport::UDP || kind > SIPTransports::SIPTransport::TLS) return false;
  SIPTransports::SIPTransportManager &transports = GetTransportManager();
  if (transports.GetTransport(kind) == nullptr) return false;
  plat::Address address;
  std::uint16_t listenerPort = 0;
  if (!transports.GetListenerAddress(kind, destination, address, listenerPort) || !address.IsValid()) return false;
  via.SetAddress(address.AsString());
  // A nonzero port overrides the listener's: 5070 is used in place of a listener port of 5060.
  via.SetPort(port != 0 ? port : listenerPort);
  via.SetTransport(transportNames[kind]);
  return true;
}

SIPTransports::SIPTransportManager &SIPSessionManager::GetTransportManager() {
  return userAgent_.GetStack().GetTransportManager();
}

}  // namespace UACORE
