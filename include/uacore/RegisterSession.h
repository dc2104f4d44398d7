// One registration with a registrar (RFC 3261 section 10): the REGISTER is
// built once from the profile, 401 and 407 challenges are answered with
// digest credentials (two in a row at most), the binding is refreshed at 0.8
// of the lifetime the registrar granted, and an un-REGISTER removes it.
// Outcomes reach the registrations manager's four client callbacks.
#pragma once

#include "parser/SIPMessage.h"
#include "platform/Sync.h"
#include "platform/Timer.h"
#include "uacore/SIPSession.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace UACORE {

class RegisterSessionManager;

class RegisterSession : public SIPSession {
 public:
  // Expires asked for when the profile gives less than MinimumExpires.
  static constexpr std::int32_t DefaultExpires = 3600;
  static constexpr std::int32_t MinimumExpires = 10;
  // The refresh is due at RefreshPerMille / 1000 of the granted lifetime.
  static constexpr std::int64_t RefreshPerMille = 800;
  // More challenges in a row than this fail the registration.
  static constexpr std::int32_t MaxChallenges = 2;
  // After an un-REGISTER the session ends this long later in any case.
  static constexpr std::chrono::milliseconds UnregisterLinger{10000};

  // Client side: builds the opening REGISTER from the profile.
  RegisterSession(RegisterSessionManager &manager, const Profiles::ProfileUA &profile,
                  const std::string &sessionId);
  ~RegisterSession() override;

  void Cleanup() override;
  void OnDestroy() override;
  void OnIncomingSIPMessage(SIP::SIPMessageArrival &event) override;
  // The REGISTER's transaction gave up: reported as a time-out, then Destroy.
  void OnTimerExpire(SIP::SIPTimerExpire &event) override;
  // The REGISTER could not be written: reported as a time-out, then Destroy.
  void OnTransportFailure(std::int32_t kind) override;
  void OnSessionEvent(std::int32_t kind, SIPParser::SIPMessage &message) override;

  // Starts the registration (on the caller's thread). False, reported as a
  // time-out and the session ended, when the REGISTER could not be built or sent.
  bool SendRegister();
  // Removes the binding when registered; the session ends 10 s later.
  void SendUnregister();

  // Every response to this session's REGISTERs.
  virtual void OnHandleResponse(const SIPParser::SIPMessage &response);
  virtual void OnRegistrationRejected(const SIPParser::SIPMessage &response);
  virtual void OnRegistrationTimeout();
  virtual void OnFailure(const SIPParser::SIPMessage &response);
  virtual void OnSuccessful(const SIPParser::SIPMessage &response);
  virtual void OnAuthenticate(const SIPParser::SIPMessage &challenge);
  // The refresh timer's target.
  virtual void SendRegistrationRefresh();

  // The REGISTER as built from the profile; false when it could not be
  // completed (transport not enabled, no listener toward the registrar).
  bool ConstructRegister(SIPParser::SIPMessage &out);
  // The answer to a 401 (WWW-Authenticate, Authorization) or a 407
  // (Proxy-Authenticate, Proxy-Authorization).
  bool ConstructAuthorization(const SIPParser::SIPMessage &lastRegister, const SIPParser::SIPMessage &challenge,
                              SIPParser::SIPMessage &out);
  bool ConstructAuthentication(const SIPParser::SIPMessage &lastRegister, const SIPParser::SIPMessage &challenge,
                               SIPParser::SIPMessage &out);

  bool IsRegistered() const;
  std::int32_t GetChallengeCount() const;
  // The lifetime (s) the last 2xx granted for this session's contact.
  std::int32_t GetGrantedExpires() const;
  // The refresh interval now armed, or 0 when the refresh is idle.
  std::chrono::milliseconds GetRefreshInterval() const;
  bool IsOpeningRequestComplete() const { return openingComplete_; }
  // The last REGISTER handed to the transaction layer.
  SIPParser::SIPMessage GetLastRegister() const;

 private:
  RegisterSessionManager &RegisterManager() const;
  bool ConstructDigest(const SIPParser::SIPMessage &lastRegister, const SIPParser::SIPMessage &challenge,
                       bool proxy, SIPParser::SIPMessage &out);
  // The lifetime the 2xx granted for the contact of the REGISTER it answers.
  std::int32_t GrantedExpires(const SIPParser::SIPMessage &response, const SIPParser::SIPMessage &request) const;
  // The outbound proxy, when the profile names one, becomes the send address.
  void ApplyOutboundProxy(SIPParser::SIPMessage &message) const;
  // Hands a REGISTER to the transaction layer and remembers it.
  bool SendRegisterMessage(SIPParser::SIPMessage message);
  // Under the state lock.
  void ArmRefresh(std::int32_t seconds);
  void StopRefresh();
  // A REGISTER that failed to go out or was never answered.
  void ReportTimeout();

  plat::Timer timer_;
  mutable plat::Mutex stateLock_;
  bool registered_ = false;
  std::int32_t challengeCount_ = 0;
  std::int32_t grantedExpires_ = 0;
  std::chrono::milliseconds refreshInterval_{0};
  SIPParser::SIPMessage lastRegister_;
  bool openingComplete_ = false;
  std::atomic<bool> timeoutReported_{false};
};

}  // namespace UACORE
