// The session manager of registrations ("Registrar"): creates, finds and
// removes the client registration sessions, hands every response to a
// REGISTER straight to its session on the user-agent worker, and reports
// client outcomes through four callbacks that the application overrides.
#pragma once

#include "platform/Strings.h"
#include "uacore/RegisterSession.h"
#include "uacore/SIPSessionManager.h"

#include <cstddef>
#include <string>

namespace UACORE {

class RegisterSessionManager : public SIPSessionManager {
 public:
  static constexpr const char *ManagerName = "Registrar";
  static constexpr unsigned DefaultProcessorCount = 1;
  static constexpr std::size_t DefaultStackSize = 1024;

  explicit RegisterSessionManager(SIP::SIPUserAgent &userAgent, unsigned processorCount = DefaultProcessorCount,
                                  std::size_t stackSize = DefaultStackSize);
  ~RegisterSessionManager() override;

  // A client registration session, filed under its address-of-record.
  SIPSession *OnCreateClientSession(const Profiles::ProfileUA &profile, const std::string &sessionId) override;
  SessionRef OnCreateServerSession(const SIPParser::SIPMessage &request) override;
  void OnInboundMessage(SIP::SIPMessageArrival &event, SIPSession *session) override;

  // Creates a client registration session; none when the id is taken.
  RegisterSession *CreateRegisterSession(const Profiles::ProfileUA &profile, const std::string &sessionId,
                                         SessionRef &reference);
  RegisterSession *FindRegisterSession(const std::string &addressOfRecord, SessionRef &reference);
  RegisterSession *FindRegisterSessionByCallId(const std::string &callId, SessionRef &reference);
  bool RemoveRegisterSession(const std::string &addressOfRecord);
  // The same, only while the entry is that session (a newer session for
  // the same address-of-record keeps its entry).
  bool RemoveRegisterSession(const std::string &addressOfRecord, const RegisterSession &session);

  // Client outcomes; the base does nothing.
  virtual void OnRegistrationAccepted(RegisterSession &session, const SIPParser::SIPMessage &request);
  virtual void OnRegistrationRejected(RegisterSession &session, const SIPParser::SIPMessage &response);
  virtual void OnRegistrationTimeout(RegisterSession &session);
  virtual void OnUnregistration(RegisterSession &session, const SIPParser::SIPMessage &request);

  // Copied into every client session created from now on.
  void SetScrambled(bool on) { scramble_ = on; }
  bool IsScrambled() const { return scramble_; }

 protected:
  // A REGISTER, SUBSCRIBE or NOTIFY that this user agent receives. The
  // registrar side answers these; until it is present a REGISTER is
  // refused with 403 and the others get the base handling.
  virtual void OnRegistrarRequest(SIP::SIPMessageArrival &event, SIPSession *session);

 private:
  plat::NoCaseMap<RegisterSession *> registrations_;
  bool scramble_ = false;
};

}  // namespace UACORE
