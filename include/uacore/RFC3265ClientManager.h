// The subscriber side of SIP event notification (RFC 3265) for one event
// package ("RFC3265ClientManager"): builds SUBSCRIBE requests from a
// subscription record, keeps one subscriber session per subscription under
// its Call-ID, answers NOTIFY requests that belong to no subscription, and
// reports what becomes of each subscription through callbacks that the
// application overrides.
#pragma once

#include "parser/SIPMessage.h"
#include "parser/SIPURI.h"
#include "profiles/ProfileUA.h"
#include "uacore/SIPSessionManager.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace RFC3265 {

class RFC3265Client;

class RFC3265ClientManager : public UACORE::SIPSessionManager {
 public:
  // The queue threads' name and the UA-CORE-NAME of the messages sent.
  static constexpr const char *ManagerName = "RFC3265ClientManager";
  // The first SUBSCRIBE's CSeq number.
  static constexpr std::uint32_t FirstCSeq = 4711;
  // The shortest lifetime a refresh is timed by: however little a notifier
  // grants, a subscription is refreshed no sooner than half of this.
  static constexpr std::chrono::seconds MinimumExpiry{90};

  // What one subscription is made of: the subscriber's user-agent profile
  // (its user, display name, registrar and outbound-proxy accounts) plus the
  // resource subscribed to.
  class SubscriptionInfo : public Profiles::ProfileUA {
   public:
    SubscriptionInfo() = default;
    explicit SubscriptionInfo(const Profiles::ProfileUA &profile) : Profiles::ProfileUA(profile) {}
    SubscriptionInfo(const SubscriptionInfo &) = default;
    SubscriptionInfo &operator=(const SubscriptionInfo &) = default;

    // Empty: every new SUBSCRIBE gets a new Call-ID.
    const std::string &GetCallId() const { return callId_; }
    void SetCallId(const std::string &v) { callId_ = v; }
    // A text carried with the record; nothing reads it.
    const std::string &GetSpare() const { return spare_; }
    void SetSpare(const std::string &v) { spare_ = v; }
    // The resource subscribed to.
    const SIPParser::SIPURI &GetTargetURI() const { return targetURI_; }
    void SetTargetURI(const SIPParser::SIPURI &v) { targetURI_ = v; }
    // The lifetime asked for.
    std::chrono::milliseconds GetExpiry() const { return expiry_; }
    void SetExpiry(std::chrono::milliseconds v) { expiry_ = v; }
    // The Content-Type header of the SUBSCRIBE; none when empty.
    const std::string &GetContentType() const { return contentType_; }
    void SetContentType(const std::string &v) { contentType_ = v; }

   private:
    std::string callId_;
    std::string spare_;
    SIPParser::SIPURI targetURI_;
    std::chrono::milliseconds expiry_{0};
    std::string contentType_;
  };

  RFC3265ClientManager(SIP::SIPUserAgent &userAgent, const std::string &eventPackage, unsigned processorCount,
                       std::size_t stackSize);
  // Calls Shutdown; a subclass that overrides a callback calls it first in
  // its own destructor.
  ~RFC3265ClientManager() override;

  const std::string &GetEventPackage() const { return eventPackage_; }
  // MinimumExpiry unless set otherwise (for subscriptions made from now on
  // and refreshes armed from now on).
  std::chrono::seconds GetMinimumExpiry() const { return minimumExpiry_; }
  void SetMinimumExpiry(std::chrono::seconds floor) { minimumExpiry_ = floor; }

  // A subscriber session for a SubscriptionInfo; anything else is refused.
  UACORE::SIPSession *OnCreateClientSession(const Profiles::ProfileUA &profile, const std::string &sessionId) override;
  // This manager never serves a request with a session of its own.
  UACORE::SessionRef OnCreateServerSession(const SIPParser::SIPMessage &request) override;
  // A request without a subscription goes straight to OnUnhandledRequest.
  void OnInboundMessage(SIP::SIPMessageArrival &event, UACORE::SIPSession *session) override;
  // A NOTIFY goes to OnOutOfDialogNotify, anything else to the base.
  void OnUnhandledRequest(const SIPParser::SIPMessage &message) override;

  // Builds the SUBSCRIBE for the record: within the dialog of the session
  // that has the record's Call-ID, else a new one, creating its session when
  // asked to. False when it could not be built.
  virtual bool ConstructSubscribe(const Profiles::ProfileUA &record, SIPParser::SIPMessage &out,
                                  bool createSession);
  // Hands the SUBSCRIBE to the session of its Call-ID; false without one.
  virtual bool SendSubscription(const SIPParser::SIPMessage &message);
  // Sends the SUBSCRIBE with Expires 0 within the record's subscription.
  virtual bool Unsubscribe(const Profiles::ProfileUA &record);
  // A NOTIFY that matches no subscription: 481.
  virtual void OnOutOfDialogNotify(const SIPParser::SIPMessage &notify);
  // Whether a challenged SUBSCRIBE is answered with credentials; true.
  virtual bool OnAuthorizeSubscription(RFC3265Client &session, const SIPParser::SIPMessage &request,
                                       const SIPParser::SIPMessage &challenge);

  // Outcomes of the subscriptions; the base does nothing. Accepted comes
  // with every 2xx to a SUBSCRIBE (refreshes included), Notification with
  // every NOTIFY of the subscription (answered 200 before), Failed with a
  // final refusal, Timeout when a SUBSCRIBE went unanswered or could not be
  // written, and Terminated when the notifier ended the subscription or an
  // un-SUBSCRIBE completed. After Failed, Timeout or Terminated the
  // session is gone.
  virtual void OnSubscriptionAccepted(RFC3265Client &session, const SIPParser::SIPMessage &response);
  virtual void OnNotification(RFC3265Client &session, const SIPParser::SIPMessage &notify);
  virtual void OnSubscriptionFailed(RFC3265Client &session, const SIPParser::SIPMessage &response);
  virtual void OnSubscriptionTimeout(RFC3265Client &session);
  virtual void OnSubscriptionTerminated(RFC3265Client &session);

 private:
  // Fills a new SUBSCRIBE from the record; false when no listener can
  // reach the target.
  bool BuildSubscribe(const SubscriptionInfo &record, const std::string &callId, SIPParser::SIPMessage &out);
  // The headers that every SUBSCRIBE carries.
  void ApplySubscriptionHeaders(const SubscriptionInfo &record, SIPParser::SIPMessage &out) const;

  std::string eventPackage_;
  std::atomic<std::chrono::seconds> minimumExpiry_{MinimumExpiry};
};

}  // namespace RFC3265
