#include "uacore/RFC3265Client.h"

#include "parser/Methods.h"
#include "parser/StatusCodes.h"
#include "platform/Strings.h"
#include "uacore/DigestAnswer.h"

#include <algorithm>

namespace RFC3265 {

namespace {

namespace Status = SIPParser::Status;

const char *const LogLabel = "SUBSCRIBE";
const char *const TerminatedState = "terminated";

constexpr std::uint16_t NoSubscriptionStatus = Status::CallDoesNotExist;
constexpr std::uint16_t OutOfOrderStatus = Status::ServerInternalError;
// The longest lifetime (s) whose half in milliseconds a timer takes.
constexpr std::int64_t LongestExpiry = 0x7fffffff / 1000;

// The first ";" piece of a header value, trimmed: "reg" of "reg;id=1",
// "terminated" of "terminated;reason=timeout".
std::string FirstToken(const std::string &value) { return plat::Trim(value.substr(0, value.find(';'))); }

// A 2xx without Contact leaves the dialog without remote target: requests
// within it then go to the resource itself.
void KeepRequestURI(SIPParser::SIPMessage &message, const SIPParser::SIPURI &fallback) {
  SIPParser::RequestLine line;
  if (!message.GetRequestLine(line) || !line.GetRequestURI().GetHost().empty()) return;
  line.SetRequestURI(fallback);
  message.SetRequestLine(line);
}

}  // namespace

RFC3265Client::RFC3265Client(RFC3265ClientManager &manager, const std::string &sessionId,
                             const RFC3265ClientManager::SubscriptionInfo &record)
    : UACORE::SIPSession(manager, sessionId, record), record_(record) {
  SetLogLabel(LogLabel);
  SetSessionURI(record.GetTargetURI());
  AddTimer(refreshTimer_);
}

RFC3265Client::~RFC3265Client() { refreshTimer_.Stop(); }

RFC3265ClientManager &RFC3265Client::ClientManager() const {
  return static_cast<RFC3265ClientManager &>(GetManager());
}

// --- arrival (user-agent worker) ------------------------------------------------------

void RFC3265Client::OnIncomingSIPMessage(SIP::SIPMessageArrival &event) {
  UACORE::SessionRef self = CreateGCReference("RFC3265Client::OnIncomingSIPMessage");
  UACORE::SIPSession::OnIncomingSIPMessage(event);
  const SIPParser::SIPMessage &message = event.GetMessage();
  if (message.IsRequest()) {
    if (message.IsNotify()) {
      if (!MatchesNotify(message)) {
        Answer(message, NoSubscriptionStatus);
        return;
      }
      // Checked and queued in one step, so that what is handed up runs in
      // CSeq order: a NOTIFY overtaken by a later one is refused, as RFC
      // 3261 12.2.2 asks, and its state is never handed up after the newer.
      plat::Lock lock(pendingLock_);
      const std::uint32_t cseq = message.GetCSeqNumber();
      if (cseq < lastNotifyCSeq_) {
        Answer(message, OutOfOrderStatus);
        return;
      }
      lastNotifyCSeq_ = cseq;
      Post(NotifyEvent, message);
    } else if (!message.IsAck()) {
      // A SUBSCRIBE, or anything else a subscriber does not serve.
      Answer(message, Status::BadRequest);
    }
    return;
  }
  if (message.GetCSeqMethod() != SIPParser::Method::Subscribe) return;
  const std::uint16_t code = message.GetStatusCode();
  if (code < 200) return;
  if (code < 300)
    Post(AcceptedEvent, message);
  else if (code == Status::Unauthorized || code == Status::ProxyAuthenticationRequired)
    Post(ChallengeEvent, message);
  else if (code < 400)
    Post(RedirectEvent, message);
  else
    Post(FailedEvent, message);
}

bool RFC3265Client::MatchesNotify(const SIPParser::SIPMessage &notify) const {
  const std::string localTag = GetLastSubscribe().GetFromTag();
  if (localTag.empty() || notify.GetToTag() != localTag) return false;
  SIPParser::Event event;
  return notify.GetEvent(event) && plat::EqualNoCase(FirstToken(event.GetValue()), ClientManager().GetEventPackage());
}

void RFC3265Client::Answer(const SIPParser::SIPMessage &request, std::uint16_t code) {
  SIPParser::SIPMessage copy(request);
  SIPParser::SIPMessage response;
  if (copy.CreateResponse(response, code)) SendRequest(response);
}

void RFC3265Client::OnTimerExpire(SIP::SIPTimerExpire &event) {
  UACORE::SessionRef self = CreateGCReference("RFC3265Client::OnTimerExpire");
  // Only a SUBSCRIBE that went unanswered ends the subscription.
  if (event.GetTransactionId().GetMethod() == SIPParser::Method::Subscribe) EndWithTimeout();
}

void RFC3265Client::OnTransportFailure(std::int32_t) {
  UACORE::SessionRef self = CreateGCReference("RFC3265Client::OnTransportFailure");
  EndWithTimeout();
}

// --- the session's own queue ------------------------------------------------------------

void RFC3265Client::Post(std::int32_t kind, const SIPParser::SIPMessage &message) {
  {
    plat::Lock lock(pendingLock_);
    pending_.push_back({kind, message});
  }
  EnqueueSessionEvent(new UACORE::SIPSessionEvent(*this, kind, message));
}

void RFC3265Client::OnSessionEvent(std::int32_t, SIPParser::SIPMessage &) {
  UACORE::SessionRef self = CreateGCReference("RFC3265Client::OnSessionEvent");
  // Each queued event runs the oldest pending item, not necessarily its own:
  // the other queue thread may have taken the earlier event and not yet run it.
  plat::Lock run(runLock_);
  Pending next;
  {
    plat::Lock lock(pendingLock_);
    if (pending_.empty()) return;
    next = std::move(pending_.front());
    pending_.pop_front();
  }
  if (!IsDestroyed()) Dispatch(next.kind, next.message);
}

void RFC3265Client::Dispatch(std::int32_t kind, SIPParser::SIPMessage &message) {
  switch (kind) {
    case SendSubscriptionEvent: OnSendSubscription(message); break;
    case SendRefreshEvent: SendSubscriptionRefresh(); break;
    case NotifyEvent: OnNotify(message); break;
    case ChallengeEvent: OnSubscriptionChallenge(GetLastSubscribe(), message); break;
    case AcceptedEvent: OnSubscriptionAccepted(message); break;
    case FailedEvent:
    case RedirectEvent: OnSubscriptionFailed(message); break;
    default: break;
  }
}

// --- sending ----------------------------------------------------------------------------------

bool RFC3265Client::SendSubscription(const SIPParser::SIPMessage &message) {
  UACORE::SessionRef self = CreateGCReference("RFC3265Client::SendSubscription");
  if (IsDestroyed()) return false;
  if (message.IsUnsubscribe()) {
    // From now on no refresh may follow, even one already queued.
    plat::Lock lock(stateLock_);
    unsubscribing_ = true;
  }
  Post(SendSubscriptionEvent, message);
  return true;
}

void RFC3265Client::ApplyOutboundProxy(SIPParser::SIPMessage &message) const {
  const std::string &proxy = record_.GetProxy().GetServerURI();
  if (!proxy.empty()) message.SetSendAddress(SIPParser::SIPURI(proxy));
}

bool RFC3265Client::SendSubscribeMessage(SIPParser::SIPMessage message) {
  {
    plat::Lock lock(stateLock_);
    lastSubscribe_ = message;
  }
  return SendRequest(message);
}

void RFC3265Client::OnSendSubscription(const SIPParser::SIPMessage &message) {
  UACORE::SessionRef self = CreateGCReference("RFC3265Client::OnSendSubscription");
  SIPParser::SIPMessage request(message);
  KeepRequestURI(request, record_.GetTargetURI());
  ApplyOutboundProxy(request);
  if (request.IsUnsubscribe()) {
    StopRefresh();
    // The notifier's final NOTIFY ends the session; without it, this does.
    StartSelfDestructTimer(UnsubscribeLinger);
    LogDetail("SUBSCRIBE: Sending UNSUBSCRIBE");
  } else {
    LogDetail("SUBSCRIBE: Sending SUBSCRIBE");
  }
  if (!SendSubscribeMessage(request)) EndWithTimeout();
}

bool RFC3265Client::CreateSubscribeWithinDialog(SIPParser::SIPMessage &out) {
  if (!CreateRequestWithinDialog(SubscribeIndex, out)) return false;
  KeepRequestURI(out, record_.GetTargetURI());
  return true;
}

void RFC3265Client::OnSendSubscriptionRefresh() { Post(SendRefreshEvent, SIPParser::SIPMessage()); }

bool RFC3265Client::NextSubscribe(const SIPParser::SIPMessage &previous, SIPParser::SIPMessage &out) {
  SIPParser::SIPMessage last(previous);
  last.ClearInternalHeaders();
  if (GetDialogState() != NoDialog) {
    // The dialog keeps the CSeq count: every request within it steps it.
    if (!PrepareRequestWithinDialog(last, out)) return false;
    KeepRequestURI(out, record_.GetTargetURI());
  } else {
    out = last;
    UACORE::SetCSeqNumber(out, last.GetCSeqNumber() + 1);
    UACORE::NewTopViaBranch(out);
  }
  ApplyOutboundProxy(out);
  return true;
}

void RFC3265Client::SendSubscriptionRefresh() {
  UACORE::SessionRef self = CreateGCReference("RFC3265Client::OnSendSubscriptionRefresh");
  {
    plat::Lock lock(stateLock_);
    refreshInterval_ = std::chrono::milliseconds(0);
    if (unsubscribing_) return;
  }
  SIPParser::SIPMessage refresh;
  if (!NextSubscribe(GetLastSubscribe(), refresh)) return;
  LogDetail("SUBSCRIBE: Sending refresh");
  // The answer arms the next refresh; no answer ends in a time-out report.
  if (!SendSubscribeMessage(refresh)) EndWithTimeout();
}

// Under the state lock (arming waits for nothing).
void RFC3265Client::ArmRefresh(std::int64_t seconds) {
  refreshInterval_ = std::chrono::milliseconds(0);
  if (seconds <= 0) return;
  // Half the lifetime, as the subscription runs out at its end.
  const std::chrono::milliseconds interval(seconds * 500);
  if (ArmTimer(refreshTimer_, interval, false, "RFC3265Client::OnSendSubscriptionRefresh",
               [](UACORE::SIPSession &s) { static_cast<RFC3265Client &>(s).OnSendSubscriptionRefresh(); }))
    refreshInterval_ = interval;
}

void RFC3265Client::StopRefresh() {
  refreshTimer_.Stop();
  plat::Lock lock(stateLock_);
  refreshInterval_ = std::chrono::milliseconds(0);
}

// --- answers ------------------------------------------------------------------------------------

void RFC3265Client::OnSubscriptionAccepted(const SIPParser::SIPMessage &response) {
  UACORE::SessionRef self = CreateGCReference("RFC3265Client::OnSendSubscription");
  const SIPParser::SIPMessage request = GetLastSubscribe();
  // The answer to a SUBSCRIBE that a later one replaced.
  if (response.GetCSeqNumber() != request.GetCSeqNumber()) return;
  if (GetDialogState() == NoDialog) InitializeClientDialog(request, response);
  SIPParser::Expires asked;
  SIPParser::Expires granted;
  std::int64_t lifetime = response.GetExpires(granted) ? granted.AsInt64()
                          : request.GetExpires(asked)  ? asked.AsInt64()
                                                       : 0;
  // A notifier granting next to nothing does not set the pace of the
  // refreshes: they come no sooner than half the floor.
  if (lifetime > 0) lifetime = std::max<std::int64_t>(lifetime, ClientManager().GetMinimumExpiry().count());
  {
    plat::Lock lock(stateLock_);
    challengeCount_ = 0;
    // An accepted un-SUBSCRIBE: the final NOTIFY (or the linger) ends it.
    if (unsubscribing_) return;
    active_ = true;
    ArmRefresh(std::clamp<std::int64_t>(lifetime, 0, LongestExpiry));
  }
  LogDetail("SUBSCRIBE: Subscription Accepted");
  ClientManager().OnSubscriptionAccepted(*this, response);
}

void RFC3265Client::OnSubscriptionFailed(const SIPParser::SIPMessage &response) {
  UACORE::SessionRef self = CreateGCReference("RFC3265Client::OnSendSubscription");
  if (response.GetCSeqNumber() != GetLastSubscribe().GetCSeqNumber()) return;
  // A refused un-SUBSCRIBE still leaves no subscription behind.
  if (IsUnsubscribing())
    EndTerminated();
  else
    EndWithFailure(response);
}

void RFC3265Client::OnNotify(const SIPParser::SIPMessage &notify) {
  UACORE::SessionRef self = CreateGCReference("RFC3265Client::OnSendSubscription");
  Answer(notify, Status::Ok);
  ClientManager().OnNotification(*this, notify);
  SIPParser::SubscriptionState state;
  if (notify.GetSubscriptionState(state) && plat::EqualNoCase(FirstToken(state.GetValue()), TerminatedState)) {
    LogDetail("SUBSCRIBE: Subscription terminated by the notifier");
    EndTerminated();
  }
}

void RFC3265Client::OnSubscriptionChallenge(const SIPParser::SIPMessage &request,
                                            const SIPParser::SIPMessage &challenge) {
  UACORE::SessionRef self = CreateGCReference("RFC3265Client::OnSendSubscription");
  if (challenge.GetCSeqNumber() != request.GetCSeqNumber()) return;
  std::int32_t count;
  {
    plat::Lock lock(stateLock_);
    count = ++challengeCount_;
  }
  SIPParser::SIPMessage retry;
  if (count > MaxChallenges || !ClientManager().OnAuthorizeSubscription(*this, request, challenge) ||
      !ConstructAuthorization(request, challenge, retry)) {
    OnSubscriptionFailed(challenge);
    return;
  }
  LogDetail("SUBSCRIBE: Subscription being authenticated");
  if (!SendSubscribeMessage(retry)) EndWithTimeout();
}

bool RFC3265Client::ConstructAuthorization(const SIPParser::SIPMessage &request,
                                           const SIPParser::SIPMessage &challenge, SIPParser::SIPMessage &out) {
  const bool proxy = challenge.GetStatusCode() == Status::ProxyAuthenticationRequired;
  SIPParser::SIPHeaderD authenticate;
  if (!UACORE::GetDigestChallenge(challenge, proxy, authenticate)) return false;
  // A proxy is answered with the outbound-proxy account, the notifier with
  // the registrar account; either falls back on the other one.
  const Profiles::ProfileRegister *account = proxy ? &record_.GetProxy() : &record_.GetRegistration();
  if (account->GetAuthUser().empty()) account = proxy ? &record_.GetRegistration() : &record_.GetProxy();
  if (account->GetAuthUser().empty()) {
    if (Warning != nullptr) {
      Warning->Log(__FILE__, __LINE__, "*** Proxy Authentication User is EMPTY!!! ***");
      Warning->Log(__FILE__, __LINE__, "*** Unable to authenticate Subscription!!! ***");
    }
    return false;
  }
  if (account->GetPassword().empty() && Warning != nullptr)
    Warning->Log(__FILE__, __LINE__, "Proxy authentication password is Empty");
  // The next SUBSCRIBE of the subscription carries the answer.
  return NextSubscribe(request, out) &&
         UACORE::SetDigestAnswer(challenge, proxy, account->GetAuthUser(), account->GetPassword(), out);
}

// --- the end -------------------------------------------------------------------------------------

bool RFC3265Client::MarkEnded() {
  {
    plat::Lock lock(stateLock_);
    active_ = false;
  }
  StopRefresh();
  return !ended_.exchange(true);
}

void RFC3265Client::EndWithTimeout() {
  if (MarkEnded()) {
    LogDetail("SUBSCRIBE: Subscription timed out");
    ClientManager().OnSubscriptionTimeout(*this);
  }
  Destroy();
}

void RFC3265Client::EndWithFailure(const SIPParser::SIPMessage &response) {
  if (MarkEnded()) {
    LogDetail("SUBSCRIBE: Subscription REJECTED");
    ClientManager().OnSubscriptionFailed(*this, response);
  }
  Destroy();
}

void RFC3265Client::EndTerminated() {
  if (MarkEnded()) ClientManager().OnSubscriptionTerminated(*this);
  Destroy();
}

void RFC3265Client::OnSelfDestructExpire() { EndTerminated(); }

// --- state -----------------------------------------------------------------------------------------

std::chrono::milliseconds RFC3265Client::GetRefreshInterval() const {
  plat::Lock lock(stateLock_);
  return refreshInterval_;
}

std::int32_t RFC3265Client::GetChallengeCount() const {
  plat::Lock lock(stateLock_);
  return challengeCount_;
}

bool RFC3265Client::IsActive() const {
  plat::Lock lock(stateLock_);
  return active_;
}

bool RFC3265Client::IsUnsubscribing() const {
  plat::Lock lock(stateLock_);
  return unsubscribing_;
}

SIPParser::SIPMessage RFC3265Client::GetLastSubscribe() const {
  plat::Lock lock(stateLock_);
  return lastSubscribe_;
}

}  // namespace RFC3265
