// One registration with a registrar (RFC 3261 section 10): the REGISTER is
// built once from the profile, 401 and 407 challenges are answered with
// digest credentials (two in a row at most), the binding is refreshed at 0.8
// of the lifetime the registrar granted, and an un-REGISTER removes it.
// Outcomes reach the registrations manager's four client callbacks.
//
// The same class serves the registrar side: a server session is created by
// a REGISTER (or SUBSCRIBE "reg") from elsewhere, challenges it with HTTP
// digest as the manager decides, and grants a binding with an expiry timer.
// A server session never reaches a client session: only the binding of an
// address-of-record that the authenticated user owns may be made, replaced
// or removed, and each nonce it issues is good for one answer within
// NonceLifetime.
#pragma once

#include "parser/SIPMessage.h"
#include "parser/StatusCodes.h"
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
  // The longest lifetime (s) taken from a registrar, so that the refresh
  // interval in milliseconds stays within 32 bits.
  static constexpr std::int64_t LongestExpires = 0x7fffffff / 1000;
  // Interval Too Brief: asked once more with the registrar's Min-Expires.
  static constexpr std::uint16_t IntervalTooBriefStatus = SIPParser::Status::IntervalTooBrief;
  // After an un-REGISTER the session ends this long later in any case.
  static constexpr std::chrono::milliseconds UnregisterLinger{10000};

  // Server side: what the manager decides for a REGISTER from elsewhere.
  enum Decision : std::int32_t { Accept = 0, Challenge = 1, Reject = 2 };
  // Session events of a server session.
  enum ServerEvent : std::int32_t {
    NewRegisterEvent = 0,
    RegisterEvent = 1,
    ExpiryEvent = 2,
    UnregisterEvent = 3,
    NewSubscribeEvent = 4,
    SubscribeEvent = 5,
    SubscriptionExpireEvent = 6,
    UnsubscribeEvent = 7,
    NotifyEvent = 8,
  };
  // A challenge's nonce is good for one answer within this time.
  static constexpr std::chrono::milliseconds NonceLifetime{30000};
  // A server session that has not been granted a binding ends this long
  // after it was made or last challenged.
  static constexpr std::chrono::milliseconds PendingLifetime{32000};
  // The longest binding granted (s), so that the expiry timer cannot overflow.
  static constexpr std::int64_t MaximumGrantedExpires = 0x7fffffff / 1100;
  // NAT keep-alive toward a registered client behind NAT.
  static constexpr std::chrono::milliseconds NATKeepAliveInterval{30000};

  // Client side: builds the opening REGISTER from the profile.
  RegisterSession(RegisterSessionManager &manager, const Profiles::ProfileUA &profile,
                  const std::string &sessionId);
  // Server side: made by a REGISTER or SUBSCRIBE from elsewhere.
  RegisterSession(RegisterSessionManager &manager, const SIPParser::SIPMessage &request,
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
  // Removes this phone's own binding when registered (its Contact with
  // expires=0; other bindings of the address-of-record stay); the session
  // ends 10 s later.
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

  // --- registrar side -------------------------------------------------------
  bool OnNewRegistration(const SIPParser::SIPMessage &request);
  // The digest check of a REGISTER in a session already challenged.
  bool OnHandleRequest(const SIPParser::SIPMessage &request);
  // A 401 with a fresh nonce; stale when the answer used a spent or old one.
  bool SendAcceptByChallenge(const SIPParser::SIPMessage &request, bool stale = false);
  bool SetExpireFromRequest(const SIPParser::SIPMessage &request);
  std::int32_t AcceptRegistrationResponse(const SIPParser::SIPMessage &request);
  bool SendAcceptRegistration(const SIPParser::SIPMessage &request);
  // The binding is granted and stored: reported.
  virtual void OnRegistrationAccepted(const SIPParser::SIPMessage &request);
  // Expiry (empty message) or an authorized un-REGISTER: reported, an
  // un-REGISTER answered 200, the session ended.
  virtual void OnUnregistration(const SIPParser::SIPMessage &message);
  void OnRegistrationExpire();
  void OnRFC3680NewSubscription(const SIPParser::SIPMessage &request);
  void OnRFC3680SubscriptionRequest(const SIPParser::SIPMessage &request);
  void OnRFC3680SubscriptionExpire();
  void OnRFC3680Unsubscribe(const SIPParser::SIPMessage &request);
  void OnRFC3680Notification(const SIPParser::SIPMessage &request);

  bool IsFirstRequest() const;
  bool IsSubscription() const { return subscription_; }
  // The lifetime granted to the binding (s); 0 before it is granted.
  std::int32_t GetExpireInterval() const;
  // Whether the session holds a granted binding.
  bool IsBound() const;
  // The nonce of the last challenge, in hexadecimal.
  std::string GetNonce() const;

  bool IsRegistered() const;
  // An un-REGISTER has left and its final answer has not come yet (the
  // session ends UnregisterLinger after it in any case).
  bool IsUnregistering() const;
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
  void EndUnregistering();
  // The answer to a 423 (RFC 3261 10.2.8): the last REGISTER once more
  // with the Min-Expires it names, which the refreshes then ask for too.
  // False when there is nothing better to ask for or it was tried already.
  bool RetryWithMinExpires(const SIPParser::SIPMessage &response);

  // Registrar side.
  bool IsServer() const { return GetRole() == ServerRole; }
  void OnServerRequest(const SIPParser::SIPMessage &request);
  void OnServerSessionEvent(std::int32_t kind, SIPParser::SIPMessage &message);
  // An un-REGISTER in this session: authorized like a REGISTER, then the
  // binding it names is removed.
  void OnUnregisterRequest(const SIPParser::SIPMessage &request);
  // Removes the binding the authorized un-REGISTER names.
  void Unbind(const SIPParser::SIPMessage &request);
  // 0 verified; otherwise the status of the refusal (reason in `reason`).
  std::uint16_t CheckDigest(const SIPParser::SIPMessage &request, std::string &reason);
  void Refuse(const SIPParser::SIPMessage &request, std::uint16_t code, const std::string &reason = std::string());
  void ArmPendingLifetime();
  // Files the binding with the manager and in the registration database.
  void StoreBinding(const SIPParser::SIPMessage &request);

  plat::Timer timer_;
  mutable plat::Mutex stateLock_;
  bool firstRequest_ = true;
  bool subscription_ = false;
  bool bound_ = false;
  std::int32_t expireInterval_ = 0;
  std::string nonce_;
  std::chrono::steady_clock::time_point nonceIssued_{};
  bool nonceUsed_ = true;
  std::string expectedResponse_;
  bool registered_ = false;
  bool unregistering_ = false;
  bool intervalRetried_ = false;
  std::int32_t challengeCount_ = 0;
  std::int32_t grantedExpires_ = 0;
  std::chrono::milliseconds refreshInterval_{0};
  SIPParser::SIPMessage lastRegister_;
  bool openingComplete_ = false;
  std::atomic<bool> timeoutReported_{false};
};

}  // namespace UACORE
