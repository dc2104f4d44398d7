// The base of every session manager: owns the sessions of one kind, finds
// them by session id or Call-ID, turns each stack event the user agent
// routes to it into a call on the right session, and runs queued session
// work on its own event-queue threads, named after the manager.
#pragma once

#include "parser/SIPMessage.h"
#include "parser/Via.h"
#include "platform/Socket.h"
#include "platform/Strings.h"
#include "platform/Sync.h"
#include "profiles/ProfileUA.h"
#include "stack/SIPStackEvent.h"
#include "stack/SIPUserAgent.h"
#include "tools/EventQueue.h"
#include "tools/Logger.h"
#include "uacore/SIPSession.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace SIPTransports {
class SIPTransportManager;
}

namespace UACORE {

class RegisterSession;

// One queued unit of session work; its reference keeps the session in
// memory until the event is deleted.
class SIPSessionEvent {
 public:
  SIPSessionEvent(SIPSession &session, std::int32_t kind,
                  const SIPParser::SIPMessage &message = SIPParser::SIPMessage());

  SIPSession &GetSession() const { return *session_; }
  std::int32_t GetKind() const { return kind_; }
  SIPParser::SIPMessage &GetMessage() { return message_; }

 private:
  SIPSession *session_;
  std::int32_t kind_;
  SIPParser::SIPMessage message_;
  SessionRef reference_;
};

class SIPSessionManager : public Tools::Logger {
 public:
  static constexpr std::int32_t QueueMaximum = 0x7fffffff;
  static constexpr std::size_t ManagerQueueStackSize = 2048;
  static constexpr const char *ManagerQueueName = "SIPSessionManager";

  SIPSessionManager(SIP::SIPUserAgent &userAgent, unsigned processorCount, std::size_t stackSize,
                    const std::string &name);
  // Calls Shutdown (again). By then every subclass is gone: see Shutdown.
  ~SIPSessionManager() override;

  // Ends the manager's session work for good: no session is created any
  // more, every session still known is destroyed, and the manager-event and
  // session-event queues end once the work under way and still queued has
  // run (events of destroyed sessions are dropped), their threads joined.
  // Safe to call more than once; a later call returns at once.
  //
  // Queued work calls the manager's virtual callbacks, so it must end while
  // the whole manager still exists: every concrete manager calls Shutdown
  // first in its destructor, and so must every further subclass that
  // overrides a callback or has members that its sessions' work reaches.
  // The user agent must have stopped routing stack events to the manager
  // before it is destroyed.
  virtual void Shutdown();

  SIPSessionManager(const SIPSessionManager &) = delete;
  SIPSessionManager &operator=(const SIPSessionManager &) = delete;

  // --- factories ---------------------------------------------------------------
  // The client-session factory of the concrete manager; the base has none.
  virtual SIPSession *OnCreateClientSession(const Profiles::ProfileUA &profile, const std::string &sessionId);
  // The server-session factory; the base makes a plain server session
  // whose id is the request's Call-ID.
  virtual SessionRef OnCreateServerSession(const SIPParser::SIPMessage &request);

  SIPSession *CreateClientSession(const Profiles::ProfileUA &profile, const std::string &sessionId);
  SessionRef CreateServerSession(const SIPParser::SIPMessage &request);

  // --- look-up and removal ---------------------------------------------------
  SessionRef FindCRefByCallId(const std::string &callId);
  SessionRef FindGCRefBySessionId(const std::string &sessionId);
  // The registration session with that id; reference re-pointed to it.
  RegisterSession *FindRegisterSessionById(const std::string &sessionId, SessionRef &reference);
  // Takes the session out of both dictionaries, clears its alive flag, runs
  // its OnDestroy and Cleanup, disarms its timers and hands it to the
  // collector. False when the id is unknown.
  bool RemoveSession(const std::string &sessionId);
  std::size_t GetSessionCount();

  // --- stack events ------------------------------------------------------------
  // The user agent's entry: finds the session by the event's Call-ID.
  virtual void OnStackEvent(std::unique_ptr<SIP::SIPStackEvent> event);
  virtual void ProcessStackEvent(SessionRef session, std::unique_ptr<SIP::SIPStackEvent> event);
  virtual void OnInboundMessage(SIP::SIPMessageArrival &event, SIPSession *session);
  virtual void OnTransportWrite(SIP::SIPTransportWrite &event, SIPSession *session);
  // A message of no transaction, whether or not a session has its Call-ID;
  // the base does nothing.
  virtual void OnUnknownTransaction(SIP::SIPUnknownTransaction &event);
  // A message no session takes: a request other than ACK gets 489.
  virtual void OnUnhandledRequest(const SIPParser::SIPMessage &message);
  virtual void OnTimerExpire(SIP::SIPTimerExpire &event, SIPSession *session);
  virtual void OnTransportError(std::int32_t kind, SIPSession *session);

  // --- queues -----------------------------------------------------------------
  // Queues the event when the session is alive; otherwise deletes it.
  void PostSessionEvent(SIPSession &session, SIPSessionEvent *event);
  // The session events waiting for a queue thread.
  std::size_t GetSessionQueueSize();
  // Runs a queued event on a queue thread.
  virtual void OnSessionEvent(SIPSessionEvent *event);
  // Posts a message to the manager-event queue, built on first use.
  void PostSessionManagerEvent(std::unique_ptr<SIPParser::SIPMessage> message);
  // Runs one manager event; the base drops it.
  virtual void ProcessSessionManagerEvent(std::unique_ptr<SIPParser::SIPMessage> message);

  // --- sending ------------------------------------------------------------------
  // Through the transaction layer.
  bool SendMessage(const SIPParser::SIPMessage &message);
  // Answers a request outside any session with the code, as SendMessage.
  void SendAnswer(const SIPParser::SIPMessage &request, std::uint16_t code);
  // Kind 0 UDP, 1 TCP, 2 TLS: the listener address and port toward the
  // destination; a non-zero port replaces the listener's.
  bool ConstructVia(const plat::Address &destination, SIPParser::Via &via, std::int32_t kind,
                    std::uint16_t port = 0);
  SIPTransports::SIPTransportManager &GetTransportManager();
  SIP::SIPUserAgent &GetUserAgent() { return userAgent_; }
  const std::string &GetName() const { return name_; }

 protected:
  // Ends the manager-event queue after running what it holds; a subclass
  // whose ProcessSessionManagerEvent uses its own members calls it in its
  // own destructor.
  void StopManagerQueue();
  // Ends the session event queue after running what it holds (events of
  // sessions no longer alive are dropped); a subclass whose sessions' work
  // uses its own members calls it in its own destructor, once no new
  // session can come.
  void StopSessionQueue();
  // Destroys every session still known. A subclass whose sessions reach its
  // own members when they go calls it in its own destructor.
  void DestroyAllSessions();
  // Whether Shutdown has begun.
  bool IsShuttingDown();

  plat::Mutex sessionLock_;

 private:
  SIP::SIPUserAgent &userAgent_;
  std::string name_;
  plat::NoCaseMap<SIPSession *> sessionsById_;
  plat::NoCaseMap<SIPSession *> sessionsByCallId_;
  bool shuttingDown_ = false;  // under the session lock
  // Taken out under its lock to be ended, so that a concurrent post sees
  // either the running queue or none.
  plat::Mutex sessionQueueLock_;
  std::unique_ptr<EQ::EventQueue> sessionQueue_;
  plat::Mutex managerQueueLock_;
  std::unique_ptr<EQ::EventQueue> managerQueue_;
};

}  // namespace UACORE
