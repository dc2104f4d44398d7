// The session manager of registrations ("Registrar"): creates, finds and
// removes the client registration sessions, hands every response to a
// REGISTER straight to its session on the user-agent worker, and reports
// client outcomes through four callbacks that the application overrides.
//
// It is also a registrar for REGISTERs sent to this user agent: server
// sessions challenge them with digest as OnAcceptRegistration decides,
// check the answer against OnGetUserPassword, and grant bindings kept in
// the registration database, which the manager owns. Client sessions and
// server bindings are filed apart: nothing received from elsewhere reaches
// this user agent's own registrations. The callbacks report both sides;
// GetRole tells a server session from a client one.
#pragma once

#include "platform/Strings.h"
#include "uacore/RFC3680Package.h"
#include "uacore/RegisterSession.h"
#include "uacore/RegistrationDatabase.h"
#include "uacore/SIPSessionManager.h"

#include <cstddef>
#include <memory>
#include <string>

namespace UACORE {

class RegisterSessionManager : public SIPSessionManager {
 public:
  static constexpr const char *ManagerName = "Registrar";
  static constexpr unsigned DefaultProcessorCount = 1;
  static constexpr std::size_t DefaultStackSize = 1024;

  // Server sessions not (yet) holding a binding: beyond this many a new
  // REGISTER from elsewhere is answered 503.
  static constexpr std::size_t DefaultMaximumPending = 2048;

  explicit RegisterSessionManager(SIP::SIPUserAgent &userAgent, unsigned processorCount = DefaultProcessorCount,
                                  std::size_t stackSize = DefaultStackSize,
                                  const std::string &databasePath = RegistrationDatabase::DefaultFileName);
  ~RegisterSessionManager() override;

  // The base's shutdown; the bindings of the server sessions it destroys
  // stay in the database. A subclass whose callbacks use its own members
  // calls it first in its destructor; the destructor calls it too.
  void Shutdown() override;

  // A client registration session, filed under its address-of-record.
  SIPSession *OnCreateClientSession(const Profiles::ProfileUA &profile, const std::string &sessionId) override;
  SessionRef OnCreateServerSession(const SIPParser::SIPMessage &request) override;
  void OnInboundMessage(SIP::SIPMessageArrival &event, SIPSession *session) override;

  // Creates a client registration session; none when the id is taken.
  RegisterSession *CreateRegisterSession(const Profiles::ProfileUA &profile, const std::string &sessionId,
                                         SessionRef &reference);
  RegisterSession *FindRegisterSession(const std::string &addressOfRecord, SessionRef &reference);
  RegisterSession *FindRegisterSessionByCallId(const std::string &callId, SessionRef &reference);
  // Client sessions only.
  bool RemoveRegisterSession(const std::string &addressOfRecord);
  // The same, only while the entry is that session (a newer session for
  // the same address-of-record keeps its entry).
  bool RemoveRegisterSession(const std::string &addressOfRecord, const RegisterSession &session);

  // --- registrar side ---------------------------------------------------------
  // Accept, Challenge or Reject (RegisterSession::Decision); the base rejects.
  virtual std::int32_t OnAcceptRegistration(RegisterSession &session, const SIPParser::SIPMessage &request);
  // The H(A1) of the user of the address-of-record, in hexadecimal; false
  // for an unknown user (the base knows none).
  virtual bool OnGetUserPassword(const SIPParser::SIPURI &addressOfRecord, std::string &ha1,
                                 RegisterSession &session);
  // False turns a verified REGISTER into 500; the base agrees.
  virtual bool OnUpdateRegistration(RegisterSession &session, const SIPParser::SIPURI &addressOfRecord);
  // Registration event package: subscriptions to the bindings.
  void _OnRegistrationEvent(RFC3265::RFC3265Subscription *subscription);
  // Works out the registered contact address of the subscription's resource;
  // false when nothing is bound there.
  virtual bool OnRegistrationEvent(RFC3265::RFC3265Subscription &subscription, SIPParser::SIPURI &contact);
  virtual void OnRFC3680NewSubscription(RegisterSession &session, const SIPParser::SIPMessage &request);
  virtual void OnRFC3680SubscriptionRequest(RegisterSession &session, const SIPParser::SIPMessage &request);
  virtual void OnRFC3680SubscriptionExpire(RegisterSession &session);
  virtual void OnRFC3680Unsubscribe(RegisterSession &session, const SIPParser::SIPMessage &request);
  virtual void OnRFC3680Notification(RegisterSession &session, const SIPParser::SIPMessage &request);
  // Whether a resource may be made for the URI; the base has no answer.
  virtual bool OnValidateSubscriptionResource(const SIPParser::SIPURI &uri);

  // The server session holding the binding of the address-of-record.
  RegisterSession *FindBinding(const SIPParser::SIPURI &addressOfRecord, SessionRef &reference);
  std::size_t GetBindingCount();
  // Server sessions that hold no binding.
  std::size_t GetPendingCount();
  void SetMaximumPending(std::size_t maximum);
  RegistrationDatabase &GetRegistrationDatabase() { return *database_; }
  RFC3265::RFC3265StateAgent &GetStateAgent() { return *stateAgent_; }

  // Called by server sessions. Files the session as the binding of its
  // address-of-record; a session filed there before is destroyed.
  void FileBinding(RegisterSession &session);
  // Takes the binding of the address-of-record out (when `only` is given,
  // only while that session holds it), removes it from the database and
  // returns the session that held it (none when there was none).
  SessionRef TakeBinding(const SIPParser::SIPURI &addressOfRecord, const RegisterSession *only);
  // A server session goes: its binding, while it holds it, goes with it.
  void EndServerSession(RegisterSession &session);

  // Client outcomes; the base does nothing.
  virtual void OnRegistrationAccepted(RegisterSession &session, const SIPParser::SIPMessage &request);
  virtual void OnRegistrationRejected(RegisterSession &session, const SIPParser::SIPMessage &response);
  virtual void OnRegistrationTimeout(RegisterSession &session);
  virtual void OnUnregistration(RegisterSession &session, const SIPParser::SIPMessage &request);

  // Copied into every client session created from now on.
  void SetScrambled(bool on) { scramble_ = on; }
  bool IsScrambled() const { return scramble_; }

 protected:
  // A REGISTER, SUBSCRIBE or NOTIFY that this user agent receives.
  virtual void OnRegistrarRequest(SIP::SIPMessageArrival &event, SIPSession *session);

 private:
  void LogDetailFor(const SIPParser::SIPMessage &message, const std::string &text);

  // This user agent's own registrations, by address-of-record.
  plat::NoCaseMap<RegisterSession *> registrations_;
  // Server sessions holding a binding, by RegistrationDatabase::MakeKey.
  plat::NoCaseMap<RegisterSession *> bindings_;
  std::size_t serverSessions_ = 0;  // under the session lock
  bool closing_ = false;            // under the session lock
  std::size_t maximumPending_ = DefaultMaximumPending;
  std::unique_ptr<RegistrationDatabase> database_;
  std::unique_ptr<RFC3265::RFC3265StateAgent> stateAgent_;
  std::unique_ptr<RFC3680::RFC3680Package> package_;
  RFC3265::RFC3265Notifier::Notifier registrationEventNotifier_;
  bool scramble_ = false;
};

}  // namespace UACORE
