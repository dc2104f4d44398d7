// The base of every user-agent session (registration, call, subscription):
// the messages last sent and received, a private copy of the profile, the
// RFC 3261 dialog state, internal headers attached by the session's users,
// and the NAT keep-alive, session keep-alive and self-destruct timers.
//
// Sessions are never deleted directly: every holder keeps a collected
// reference, and the manager hands a finished session to the collector. An
// armed timer holds a reference of its own, so a timer that fires while the
// session is being destroyed still finds it in memory; Destroy disarms every
// timer and no timer can be armed again afterwards.
#pragma once

#include "parser/Contact.h"
#include "parser/Headers.h"
#include "parser/ProtocolDefaults.h"
#include "parser/SIPHeader.h"
#include "parser/SIPMessage.h"
#include "parser/SIPURI.h"
#include "parser/Via.h"
#include "platform/Sync.h"
#include "platform/Timer.h"
#include "profiles/ProfileUA.h"
#include "stack/SIPSmartObject.h"
#include "stack/SIPStackEvent.h"
#include "tools/GCObject.h"
#include "tools/Logger.h"
#include "uacore/DialogId.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace UACORE {

class SIPSession;
class SIPSessionEvent;
class SIPSessionManager;

using SessionRef = GC::GCReference<SIPSession>;

// A message with a lock of its own.
class LockedMessage {
 public:
  SIPParser::SIPMessage Get() const {
    plat::Lock lock(lock_);
    return message_;
  }
  void Set(const SIPParser::SIPMessage &message) {
    plat::Lock lock(lock_);
    message_ = message;
  }

 private:
  mutable plat::Mutex lock_;
  SIPParser::SIPMessage message_;
};

class SIPSession : public SIP::SIPSmartObject, public Tools::Logger {
 public:
  enum Role : std::int32_t { ClientRole = 0, ServerRole = 1, PlainRole = 2 };
  enum DialogState : std::int32_t { NoDialog = 0, ClientDialog = 1, ServerDialog = 2 };

  // The class name every reference to a session carries.
  static constexpr const char *ClassName = "SIPSession";
  // Max-Forwards of every request a session sends without one.
  static constexpr std::int64_t DefaultMaxForwards = SIPParser::DefaultMaxForwards;
  // Method indexes of CreateRequestWithinDialog (SIPMessage::GetMethodName).
  static constexpr int AckIndex = 0;
  static constexpr int ByeIndex = 1;
  static constexpr int CancelIndex = 2;
  static constexpr int InfoIndex = 3;
  static constexpr int NotifyIndex = 6;
  static constexpr int ReferIndex = 10;
  static constexpr int SubscribeIndex = 12;

  // Plain session: a default profile, Call-ID = session id.
  SIPSession(SIPSessionManager &manager, const std::string &sessionId);
  // Client session: a copy of the profile, Call-ID = session id.
  SIPSession(SIPSessionManager &manager, const std::string &sessionId, const Profiles::ProfileUA &profile);
  // Server session: created by a request; answers to a scrambled request go
  // back scrambled.
  SIPSession(SIPSessionManager &manager, const SIPParser::SIPMessage &request, const std::string &sessionId);
  ~SIPSession() override;

  SIPSession(const SIPSession &) = delete;
  SIPSession &operator=(const SIPSession &) = delete;

  // Stops the self-destruct, NAT keep-alive and session keep-alive timers.
  void Cleanup() override;
  // Called by the manager when it removes the session.
  virtual void OnDestroy();
  virtual void OnIncomingSIPMessage(SIP::SIPMessageArrival &event);
  virtual void OnSIPMessageSent(SIP::SIPTransportWrite &event);
  // A transaction of the session gave up: Destroy.
  virtual void OnTimerExpire(SIP::SIPTimerExpire &event);
  // A message of the session could not be written: logs it and Destroys;
  // each kind of session reports it through its own outcome first.
  virtual void OnTransportFailure(std::int32_t kind);
  // Runs one queued session event.
  virtual void OnSessionEvent(std::int32_t kind, SIPParser::SIPMessage &message);
  // A queued session event that will never run: the session left its
  // manager before it could. The base does nothing.
  virtual void OnSessionEventDropped(std::int32_t kind, const SIPParser::SIPMessage &message);
  virtual bool InitializeClientDialog(const SIPParser::SIPMessage &request, const SIPParser::SIPMessage &response);
  virtual bool InitializeServerDialog(const SIPParser::SIPMessage &request, const SIPParser::SIPMessage &response);
  virtual bool CreateRequestWithinDialog(int methodIndex, SIPParser::SIPMessage &out);
  virtual bool PrepareRequestWithinDialog(const SIPParser::SIPMessage &request, SIPParser::SIPMessage &out);
  // A request of a dialog that this client session's request set up, named
  // by the response from that dialog (another one when a forked request was
  // answered by a second peer, or the session's own as its response set it
  // up): this side's part as in the session's own dialog, the far side's
  // tag, target and route set from the response. False before the session
  // has a client dialog, or when the response has no Contact.
  bool CreateRequestInOtherDialog(const std::string &method, std::uint32_t cseq, const SIPParser::SIPMessage &response,
                                  SIPParser::SIPMessage &out);
  virtual void StopSessionKeepAlive();
  virtual void OnSessionKeepAliveStopped();
  virtual void OnNATKeepAlive();
  virtual void OnSessionKeepAlive();
  virtual void OnSelfDestructExpire();

  // Every message the session hands to the transaction layer goes here.
  bool SendRequest(const SIPParser::SIPMessage &message);
  bool SendAcceptByOk(const SIPParser::SIPMessage &request, const std::string &body, const std::string &contentType);
  bool SendAcceptByRejection(const SIPParser::SIPMessage &request, std::uint16_t code, const std::string &reason,
                             const std::string &warning);
  bool SendAcceptByRedirection(const SIPParser::SIPMessage &request, const SIPParser::ContactList &contacts,
                               std::uint16_t code);

  void AddInternalHeader(const std::string &name, const std::string &value);
  bool FindInternalHeader(const std::string &name, SIPParser::SIPHeader &header, std::size_t index = 0) const;
  std::string GetInternalHeader(const std::string &name, std::size_t index = 0) const;

  void StartNATKeepAlive(const SIPParser::SIPURI &target, std::chrono::milliseconds interval);
  void StopNATKeepAlive();
  void StartSelfDestructTimer(std::chrono::milliseconds interval);
  void StopSelfDestructTimer();
  void StopSessionKeepAliveTimers();

  // Hands the event to the manager's queue (which owns it from then on).
  void EnqueueSessionEvent(SIPSessionEvent *event);
  // Asks the manager to remove the session; only the first call counts.
  void Destroy();
  bool IsDestroyed() const { return destroyed_.load(); }
  // A counted reference to this session. Only for a caller that already
  // keeps the session alive (a reference of its own, or a running operation).
  SessionRef CreateGCReference(const std::string &name) const;

  // Called by the manager: alive while it knows the session.
  bool IsAlive() const { return alive_.load(); }
  void SetAlive(bool alive) { alive_ = alive; }
  // Disarms every timer for good. Called by the manager after OnDestroy.
  void DisarmTimers();

  virtual void PrintOn(std::ostream &os) const;

  const std::string &GetSessionId() const { return sessionId_; }
  const std::string &GetCallId() const { return callId_; }
  std::int32_t GetRole() const { return role_; }
  SIPSessionManager &GetManager() const { return manager_; }
  const Profiles::ProfileUA &GetProfile() const { return profile_; }
  SIPParser::SIPURI GetSessionURI() const;
  void SetSessionURI(const SIPParser::SIPURI &uri);
  bool IsScrambled() const { return scramble_.load(); }
  void SetScrambled(bool on) { scramble_ = on; }
  std::int32_t GetInstanceNumber() const { return instance_; }
  const std::string &GetLogLabel() const { return logLabel_; }

  SIPParser::SIPMessage GetOpeningRequest() const { return openingRequest_.Get(); }
  SIPParser::SIPMessage GetLastRequestSent() const { return lastRequestSent_.Get(); }
  SIPParser::SIPMessage GetLastResponseReceived() const { return lastResponseReceived_.Get(); }
  SIPParser::SIPMessage GetLastRequestReceived() const { return lastRequestReceived_.Get(); }
  SIPParser::SIPMessage GetLastResponseSent() const { return lastResponseSent_.Get(); }

  // Dialog fields, each read under the dialog lock.
  std::int32_t GetDialogState() const;
  DialogId GetDialogId() const;
  SIPParser::SIPURI GetRemoteTarget() const;
  SIPParser::RouteList GetRouteSet() const;
  std::uint32_t GetLocalCSeq() const;
  // The CSeq of the far side's latest request; 0 before its first.
  std::uint32_t GetRemoteCSeq() const;
  // A request the far side sent (ACK and CANCEL, which repeat their
  // INVITE's CSeq, are not taken here): false when its CSeq is below the
  // remote CSeq, a request out of order (RFC 3261 12.2.2); otherwise a
  // CSeq above it, or the far side's first, becomes the remote CSeq.
  bool TakeRemoteCSeq(std::uint32_t cseq);
  void SetInterface(const std::string &address, std::uint16_t port);

  // Sessions alive in the process.
  static std::int32_t GetLiveCount();

 protected:
  // Arms the timer to call fn once after the interval (or every interval
  // when periodic). The timer keeps a reference named name to the session
  // for as long as it is armed. False once the session has been destroyed.
  bool ArmTimer(plat::Timer &timer, std::chrono::milliseconds interval, bool periodic, const std::string &name,
                std::function<void(SIPSession &)> fn);
  // A subclass's own timer, disarmed with the others.
  void AddTimer(plat::Timer &timer);

  void SetCallId(const std::string &callId) { callId_ = callId; }
  void SetLogLabel(const std::string &label) { logLabel_ = label; }
  void SetOpeningRequest(const SIPParser::SIPMessage &m) { openingRequest_.Set(m); }
  Profiles::ProfileUA &MutableProfile() { return profile_; }
  // One log line at the Detail level under the Call-ID.
  void LogDetail(const std::string &text);

  LockedMessage openingRequest_;
  LockedMessage lastRequestSent_;
  LockedMessage lastResponseReceived_;
  LockedMessage lastRequestReceived_;
  LockedMessage lastResponseSent_;

 private:
  void Init();
  void ApplyDialogSteps(const std::string &method, bool bumpCSeq, SIPParser::SIPMessage &out);
  // The dialog's part of a request (under the dialog lock), to the target
  // and the far side's tag given.
  void WriteDialogRequest(const std::string &method, std::uint32_t cseq, const std::string &remoteTag,
                          const SIPParser::SIPURI &target, const SIPParser::RouteList &routes,
                          SIPParser::SIPMessage &out) const;

  mutable plat::Mutex internalHeadersLock_;
  std::vector<SIPParser::SIPHeader> internalHeaders_;
  Profiles::ProfileUA profile_;
  SIPSessionManager &manager_;
  std::string sessionId_;
  std::string callId_;
  mutable plat::Mutex uriLock_;
  SIPParser::SIPURI sessionURI_;
  std::int32_t role_;
  std::atomic<bool> alive_{true};

  mutable plat::Mutex dialogLock_;
  std::int32_t dialogState_ = NoDialog;
  SIPParser::RouteList routeSet_;
  std::string localTag_;
  std::string remoteTag_;
  DialogId dialogId_;
  SIPParser::ContactList localContacts_;
  SIPParser::ContactList remoteContacts_;
  SIPParser::SIPURI localURI_;
  SIPParser::SIPURI remoteURI_;
  SIPParser::SIPURI remoteTarget_;
  std::string interfaceAddress_;
  std::uint16_t interfacePort_ = 0;
  SIPParser::Via via_;
  std::uint32_t localCSeq_ = 0;
  std::uint32_t remoteCSeq_ = 0;
  bool remoteCSeqKnown_ = false;  // set by the first request the far side sends

  SIPParser::SIPURI natKeepAliveTarget_;
  plat::Timer natKeepAliveTimer_;
  plat::Timer sessionKeepAliveTimer_;
  plat::Timer sessionKeepAliveExpireTimer_;
  plat::Mutex timerLock_;
  plat::Timer selfDestructTimer_;
  std::vector<plat::Timer *> timers_;
  bool timersDisarmed_ = false;  // under timerLock_

  std::atomic<bool> scramble_{false};
  std::string logLabel_ = "SESSION";
  plat::Mutex destroyLock_;
  std::atomic<bool> destroyed_{false};
  std::int32_t instance_ = 0;
};

std::ostream &operator<<(std::ostream &os, const SIPSession &session);

}  // namespace UACORE
