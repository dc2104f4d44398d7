// One event subscription (RFC 3265, subscriber side): sends the SUBSCRIBE,
// answers 401 and 407 challenges with digest credentials (two in a row at
// most), refreshes the subscription at half the lifetime the notifier
// granted (or of the manager's minimum expiry, when it granted less), answers every NOTIFY with 200 and hands it up, and ends when the
// notifier terminates the subscription, an un-SUBSCRIBE completes, a
// SUBSCRIBE is refused or goes unanswered.
//
// The work runs on the manager's queue threads, which may take two events
// of one session at once: the session keeps its own queue of pending work,
// and each run takes the oldest item under the session's run lock, so one
// subscription's events run one at a time and in the order they arrived.
#pragma once

#include "parser/SIPMessage.h"
#include "platform/Sync.h"
#include "platform/Timer.h"
#include "uacore/RFC3265ClientManager.h"
#include "uacore/SIPSession.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

namespace RFC3265 {

class RFC3265Client : public UACORE::SIPSession {
 public:
  // Session event kinds.
  enum EventKind : std::int32_t {
    SendSubscriptionEvent = 0,
    SendRefreshEvent = 1,
    NotifyEvent = 2,
    ChallengeEvent = 3,
    AcceptedEvent = 4,
    FailedEvent = 5,
    RedirectEvent = 6,
  };
  // More challenges in a row than this fail the subscription.
  static constexpr std::int32_t MaxChallenges = 2;
  // After an un-SUBSCRIBE the session ends this long later in any case,
  // when the notifier's final NOTIFY does not end it first.
  static constexpr std::chrono::milliseconds UnsubscribeLinger{10000};

  RFC3265Client(RFC3265ClientManager &manager, const std::string &sessionId,
                const RFC3265ClientManager::SubscriptionInfo &record);
  ~RFC3265Client() override;

  void OnIncomingSIPMessage(SIP::SIPMessageArrival &event) override;
  void OnSessionEvent(std::int32_t kind, SIPParser::SIPMessage &message) override;
  // A SUBSCRIBE's transaction gave up: reported as a time-out, then Destroy.
  void OnTimerExpire(SIP::SIPTimerExpire &event) override;
  // A message could not be written: reported as a time-out, then Destroy.
  void OnTransportFailure(std::int32_t kind) override;
  // The un-SUBSCRIBE's linger ran out: the subscription is over.
  void OnSelfDestructExpire() override;

  // Queues the SUBSCRIBE to be sent; true.
  virtual bool SendSubscription(const SIPParser::SIPMessage &message);
  virtual void OnSendSubscription(const SIPParser::SIPMessage &message);
  // The refresh timer's target: queues the refresh.
  virtual void OnSendSubscriptionRefresh();
  virtual void SendSubscriptionRefresh();
  virtual void OnNotify(const SIPParser::SIPMessage &notify);
  virtual void OnSubscriptionChallenge(const SIPParser::SIPMessage &request, const SIPParser::SIPMessage &challenge);
  virtual void OnSubscriptionAccepted(const SIPParser::SIPMessage &response);
  virtual void OnSubscriptionFailed(const SIPParser::SIPMessage &response);

  // The answer to a 401 (Authorization) or 407 (Proxy-Authorization) for
  // the SUBSCRIBE; false without a challenge or a user name to answer with.
  bool ConstructAuthorization(const SIPParser::SIPMessage &request, const SIPParser::SIPMessage &challenge,
                              SIPParser::SIPMessage &out);

  // A SUBSCRIBE within the dialog, without the headers of the package;
  // false before the first 2xx.
  bool CreateSubscribeWithinDialog(SIPParser::SIPMessage &out);

  const RFC3265ClientManager::SubscriptionInfo &GetSubscriptionInfo() const { return record_; }
  // The refresh interval now armed, or 0 when no refresh is due.
  std::chrono::milliseconds GetRefreshInterval() const;
  std::int32_t GetChallengeCount() const;
  bool IsActive() const;
  bool IsUnsubscribing() const;
  // The last SUBSCRIBE handed to the transaction layer.
  SIPParser::SIPMessage GetLastSubscribe() const;

 private:
  struct Pending {
    std::int32_t kind;
    SIPParser::SIPMessage message;
  };

  RFC3265ClientManager &ClientManager() const;
  // Queues one unit of work for the queue threads.
  void Post(std::int32_t kind, const SIPParser::SIPMessage &message);
  void Dispatch(std::int32_t kind, SIPParser::SIPMessage &message);
  // Answers a request at once on this thread.
  void Answer(const SIPParser::SIPMessage &request, std::uint16_t code);
  // Whether a NOTIFY belongs to this subscription: our tag, our package.
  bool MatchesNotify(const SIPParser::SIPMessage &notify) const;
  // Hands a SUBSCRIBE to the transaction layer and remembers it.
  bool SendSubscribeMessage(SIPParser::SIPMessage message);
  // The SUBSCRIBE that follows the given one: within the dialog once there
  // is one, else the same request with CSeq + 1 and a new branch.
  bool NextSubscribe(const SIPParser::SIPMessage &previous, SIPParser::SIPMessage &out);
  void ApplyOutboundProxy(SIPParser::SIPMessage &message) const;
  // Under the state lock.
  void ArmRefresh(std::int64_t seconds);
  void StopRefresh();
  // The subscription is over: one report, then Destroy.
  void EndWithTimeout();
  void EndWithFailure(const SIPParser::SIPMessage &response);
  void EndTerminated();
  bool MarkEnded();

  plat::Timer refreshTimer_;
  RFC3265ClientManager::SubscriptionInfo record_;

  mutable plat::Mutex stateLock_;
  SIPParser::SIPMessage lastSubscribe_;
  std::int32_t challengeCount_ = 0;
  std::chrono::milliseconds refreshInterval_{0};
  bool active_ = false;
  bool unsubscribing_ = false;
  std::atomic<bool> ended_{false};

  plat::Mutex pendingLock_;
  std::deque<Pending> pending_;
  std::uint32_t lastNotifyCSeq_ = 0;  // under pendingLock_
  plat::Mutex runLock_;
};

}  // namespace RFC3265
