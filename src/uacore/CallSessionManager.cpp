/*
 * Runs the call side of the user agent. New INVITEs become CallSessions through
 * OnCreateServerSession, unless the session event queue is over busyQueueLimit_, in which case
 * they are refused with 503. Requests that no session takes are answered here: OPTIONS, MESSAGE,
 * 481 for unknown dialogs and 405 for the rest. Calls whose INVITE got a 2xx stay in answered_ for
 * AnswerCopyWindow after they leave, so that late copies of that 2xx can still be acknowledged. A
 * RetransmitThread resends each 200 OK to an INVITE until StopOkRetransmission sees its ACK or the
 * retries run out, and then reports the timeout to the session.
 */
#include "uacore/CallSessionManager.h"

#include "parser/Identifiers.h"
#include "parser/Methods.h"
#include "parser/StatusCodes.h"
#include "platform/Trace.h"
#include "stack/SIPStackEvent.h"
#include "CallSessionParts.h"
#include "uacore/CallSession.h"
#include "uacore/LogText.h"

#include <iomanip>
#include <optional>
#include <sstream>

namespace UACORE {

namespace {

namespace Status = SIPParser::Status;
namespace Method = SIPParser::Method;

// What an OPTIONS answer says this side takes.
const char *const AllowedMethods[] = {Method::Invite, Method::Ack,       Method::Cancel, Method::Options, Method::Bye,
                                      Method::Refer,  Method::Subscribe, Method::Notify, Method::Update};

// A request for a dialog or transaction this side does not know.
constexpr std::uint16_t NoDialogStatus = Status::CallDoesNotExist;

// A response, not a request, in the 2xx range whose CSeq method is INVITE; these are the answers
// that need an ACK.
bool Is2xxToInvite(const SIPParser::SIPMessage &message) {
  return !message.IsRequest() && message.Is2xx() && message.GetCSeqMethod() == Method::Invite;
}

}  // namespace

CallSessionManager::CallSessionManager(SIP::SIPUserAgent &userAgent, unsigned processorCount, std::size_t stackSize)
    : SIPSessionManager(userAgent, processorCount, stackSize, ManagerName) {
  // The thread starts in its own constructor, so 200 OK retransmission runs from the moment the
  // manager exists.
  retransmitThread_ = std::make_unique<RetransmitThread>(*this);
  answeredSweep_.SetNotifier([this] { ForgetAnsweredCalls(); });
}

// The qualified call runs this class's Shutdown even while the object is being destroyed.
CallSessionManager::~CallSessionManager() { CallSessionManager::Shutdown(); }

// Order matters: the base manager is marked shutting down first, so KeepAnsweredCall adds nothing
// after the list below is emptied; the thread is ended before the kept calls are let go.
void CallSessionManager::Shutdown() {
  SIPSessionManager::Shutdown();
  retransmitThread_->End();
  // No call is kept from now on (the manager is marked shutting down), and
  // those kept are let go.
  answeredSweep_.Stop();
  // The kept references are swapped out under the lock and only released when kept leaves scope,
  // after the lock is gone.
  std::deque<AnsweredCall> kept;
  {
    plat::Lock lock(answeredLock_);
    kept.swap(answered_);
  }
  // Refusals counted but not yet logged are flushed into one last line.
  if (const auto untold = busyRefusals_.Flush()) TellBusyRefusals(*untold);
}

// --- refusal while busy --------------------------------------------------------------

void CallSessionManager::OnInboundMessage(SIP::SIPMessageArrival &event, SIPSession *session) {
  const SIPParser::SIPMessage &message = event.GetMessage();
  // A 2xx to an INVITE with no live session may be a copy for a call that has already left; it is
  // matched against answered_.
  if (session == nullptr && Is2xxToInvite(message)) {
    AcknowledgeAnswerCopy(message);
    return;
  }
  // Only an INVITE that would make a session: whatever belongs to a call
  // this side has (its ACK, CANCEL, BYE, re-INVITE) still goes to it.
  if (session == nullptr && message.IsInvite() && message.GetToTag().empty()) {
    const std::size_t queued = GetSessionQueueSize();
    // Strictly more than the limit refuses; e.g. with a limit of 100, 100 queued events still
    // admits the INVITE and 101 refuses it.
    if (queued > busyQueueLimit_) {
      RefuseWhileBusy(message, queued);
      return;
    }
  }
  SIPSessionManager::OnInboundMessage(event, session);
}

void CallSessionManager::RefuseWhileBusy(const SIPParser::SIPMessage &invite, std::size_t queued) {
  // The INVITE is copied because CreateResponse is called on a non-const message.
  SIPParser::SIPMessage request(invite);
  SIPParser::SIPMessage response;
  if (request.CreateResponse(response, Status::ServiceUnavailable))
    SendMessage(CallParts::WithHeaderLine(response, CallParts::RetryAfterHeader,
                                          std::to_string(CallParts::RetryAfterValue())));
  std::optional<plat::IntervalTally::Untold> untold;
  // Note decides whether this refusal is logged on its own line and may hand back a tally of
  // refusals that were not, which is logged as one line.
  const bool describe = busyRefusals_.Note(untold);
  if (describe && Info != nullptr)
    Info->Log(__FILE__, __LINE__,
              "CALL: new INVITE " + LogSafe(invite.GetCallIdText()) + " refused 503, " + std::to_string(queued) +
                  " session events waiting");
  if (untold) TellBusyRefusals(*untold);
}

void CallSessionManager::TellBusyRefusals(const plat::IntervalTally::Untold &untold) {
  if (Info == nullptr) return;
  std::ostringstream text;
  // e.g. a count of 12 over 3.24 s reads "12 more new INVITEs refused 503, ... in 3.2 s"; the
  // seconds are fixed to one decimal.
  text << "CALL: " << untold.count << " more new INVITEs refused 503, calls too far behind, in " << std::fixed
       << std::setprecision(1) << untold.seconds << " s";
  Info->Log(__FILE__, __LINE__, text.str());
}

// --- call sessions ------------------------------------------------------------------

SIPSession *CallSessionManager::OnCreateServerCallSession(const SIPParser::SIPMessage &invite,
                                                          const std::string &sessionId) {
  return new CallSession(*this, invite, sessionId);
}

SIPSession *CallSessionManager::OnCreateClientCallSession(const Profiles::ProfileUA &profile,
                                                          const std::string &sessionId) {
  return new CallSession(*this, sessionId, profile);
}

// The ACK's Call-ID, tags and CSeq number match the 200 OK it acknowledges, so its key stops that
// retransmission.
void CallSessionManager::OnAckReceived(SIPSession &, const SIPParser::SIPMessage &ack) { StopOkRetransmission(ack); }

// Queued like the first 2xx, so that a retransmission is only handled after it.
void CallSessionManager::OnInvite2xx(SIPSession &session, const SIPParser::SIPMessage &response) {
  // Sessions that are not CallSessions are ignored.
  if (auto *call = dynamic_cast<CallSession *>(&session)) call->PostCallEvent(CallEvent::Invite2xx, response);
}

void CallSessionManager::On200OkRetransmissionTimeout(SIPSession &session) {
  if (auto *call = dynamic_cast<CallSession *>(&session)) call->On200OkRetransmissionTimeout();
}

// --- calls ---------------------------------------------------------------------------

SessionRef CallSessionManager::MakeCall(SessionRef &out, const SIPParser::SIPURI &target,
                                        const Profiles::ProfileUA *profile) {
  const std::string sessionId = SIPParser::GenerateGUID();
  // The profile is copied, either from the caller's argument or from the user agent's, so the
  // session does not keep a pointer to it.
  const Profiles::ProfileUA copy = profile != nullptr ? *profile : GetUserAgent().CopyProfile();
  // out starts as an empty reference; it is returned as it is on every failure.
  out = SessionRef(SIPSession::ClassName);
  SIPSession *created = CreateClientSession(copy, sessionId);
  auto *call = dynamic_cast<CallSession *>(created);
  if (call == nullptr) {
    if (created != nullptr) created->Destroy();
    return out;
  }
  // The reference is taken before SendInvite so that the session stays alive through the send.
  SessionRef reference = call->CreateGCReference("CallSessionManager::MakeCall");
  // A call whose INVITE could not be sent is destroyed, and the caller gets the empty reference.
  if (!call->SendInvite(target)) {
    call->Destroy();
    return out;
  }
  out = reference;
  return out;
}

SessionRef CallSessionManager::CreateReferredCall(SessionRef &out, CallSession &referring,
                                                  const SIPParser::SIPMessage &) {
  // out stays empty on every path here, so OnReferReceived reports the transfer with a 503 NOTIFY.
  out = SessionRef(SIPSession::ClassName);
  SIPSession *created = CreateClientSession(referring.GetProfile(), SIPParser::GenerateGUID());
  if (created == nullptr) return out;
  if (auto *call = dynamic_cast<CallSession *>(created)) call->SetReferred(true);
  // Placing the referred call is not done here: the new session goes again.
  created->Destroy();
  return out;
}

// The default accepts every REFER.
bool CallSessionManager::OnIncomingRefer(CallSession &, const SIPParser::SIPMessage &) { return true; }

bool CallSessionManager::TransferCall(CallSession &session, const SIPParser::SIPURI &target) {
  // managerLock_ serializes this with session creation, which takes the same lock.
  plat::Lock lock(managerLock_);
  return session.SendRefer(SIPParser::ReferTo(target, std::string()));
}

CallSession *CallSessionManager::FindCallSessionById(const std::string &sessionId, SessionRef &out) {
  out = FindGCRefBySessionId(sessionId);
  return dynamic_cast<CallSession *>(out.GetObject());
}

// The default hooks accept calls, re-INVITEs and SDP and make no SDP offer or answer; with them an
// UPDATE offer gets 500 and an incoming call is answered later.
bool CallSessionManager::OnIncomingCall(const SIPParser::SIPMessage &, CallSession &) { return true; }
bool CallSessionManager::OnIncomingConnection(const SIPParser::SIPMessage &, CallSession &) { return true; }
bool CallSessionManager::OnIncomingReinvite(const SIPParser::SIPMessage &, CallSession &) { return true; }
bool CallSessionManager::OnReceivedSDP(const SIPParser::SIPMessage &, CallSession &) { return true; }
bool CallSessionManager::OnCreateSDPAnswer(const SIPParser::SIPMessage &, SIPParser::SIPMessage &, CallSession &) {
  return false;
}
bool CallSessionManager::OnCreateSDPOffer(SIPParser::SIPMessage &, CallSession &) { return false; }
std::int32_t CallSessionManager::OnIncomingCallAnswerType(const SIPParser::SIPMessage &, CallSession &) {
  return CallSession::AnswerLater;
}
bool CallSessionManager::OnGetRedirectContacts(SIPParser::ContactList &, CallSession &, bool) { return false; }
void CallSessionManager::OnConnected(CallSession &, const SIPParser::SIPMessage &) {}
void CallSessionManager::OnDisconnected(CallSession &, const SIPParser::SIPMessage &) {}
void CallSessionManager::OnAlerting(CallSession &, const SIPParser::SIPMessage &) {}
void CallSessionManager::OnProgress(CallSession &, const SIPParser::SIPMessage &) {}
bool CallSessionManager::OnRedirect(CallSession &, const SIPParser::SIPMessage &) { return true; }
void CallSessionManager::OnTransferAccepted(CallSession &) {}
void CallSessionManager::OnTransferRejected(CallSession &, const SIPParser::SIPMessage &) {}
void CallSessionManager::OnTransferNotification(CallSession &, const std::string &, const std::string &,
                                                const std::string &) {}

SIPSession *CallSessionManager::OnCreateClientSession(const Profiles::ProfileUA &profile,
                                                      const std::string &sessionId) {
  // Creation runs under managerLock_, so OnCreateClientCallSession needs no locking of its own.
  plat::Lock lock(managerLock_);
  return OnCreateClientCallSession(profile, sessionId);
}

SessionRef CallSessionManager::OnCreateServerSession(const SIPParser::SIPMessage &request) {
  plat::Lock lock(managerLock_);
  // An INVITE that names a dialog (a To tag) is no new call.
  if (!request.IsInvite() || !request.GetToTag().empty()) return SessionRef(SIPSession::ClassName);
  // The Call-ID serves as the session id of a server call.
  SIPSession *session = OnCreateServerCallSession(request, request.GetCallIdText());
  if (session == nullptr) return SessionRef(SIPSession::ClassName);
  return session->CreateGCReference("CallSessionManager::OnCreateServerSession");
}

// --- messages outside sessions and transactions ------------------------------------------

void CallSessionManager::OnUnhandledRequest(const SIPParser::SIPMessage &message) {
  if (!message.IsRequest()) return;
  if (message.IsOptions()) {
    OnReceivedOptions(message);
  } else if (message.IsMessage()) {
    // A MESSAGE is answered 200 at once; the copy is queued and reaches OnReceivedInstantMessage
    // through ProcessSessionManagerEvent.
    SendAnswer(message, Status::Ok);
    PostSessionManagerEvent(std::make_unique<SIPParser::SIPMessage>(message));
  } else if (message.IsAck()) {
    // A stray ACK: nothing to answer.
  } else if (message.IsBye() || message.IsCancel() || !message.GetToTag().empty()) {
    // Of a dialog or transaction this side does not know (RFC 3261 12.2.2, 9.2).
    SendAnswer(message, NoDialogStatus);
  } else if (message.IsInvite()) {
    // An INVITE no call session took: nothing to answer.
  } else {
    // Any other request that names no dialog, e.g. a PUBLISH without a To tag, gets 405.
    SendAnswer(message, Status::MethodNotAllowed);
  }
}

void CallSessionManager::OnReceivedOptions(const SIPParser::SIPMessage &options) {
  SIPParser::SIPMessage request(options);
  SIPParser::SIPMessage response;
  if (!request.CreateResponse(response, Status::Ok)) return;
  SIPParser::Allow allow;
  // The Allow header lists the nine methods in AllowedMethods, in order; UpdateValue builds the
  // header text from them.
  for (const char *method : AllowedMethods) allow.AddEntry(method);
  allow.UpdateValue();
  response.AppendAllow(allow);
  SendMessage(response);
}

void CallSessionManager::OnReceivedInstantMessage(const SIPParser::SIPMessage &) {}

void CallSessionManager::ProcessSessionManagerEvent(std::unique_ptr<SIPParser::SIPMessage> message) {
  if (message) OnReceivedInstantMessage(*message);
}

void CallSessionManager::OnUnknownTransaction(SIP::SIPUnknownTransaction &event) {
  SIPParser::SIPMessage &message = event.GetMessage();
  // Messages that this side sent are ignored.
  if (event.GetDirection() != SIP::SIPUnknownTransaction::Received) return;
  SessionRef session = FindCRefByCallId(message.GetCallIdText());
  if (message.IsRequest()) {
    // An ACK for a call that still exists stops its 200 OK retransmission.
    if (session && message.IsAck()) OnAckReceived(*session, message);
  } else if (Is2xxToInvite(message)) {
    // A 2xx to an INVITE goes through the session's event queue if the call exists, and otherwise
    // to the kept list of answered calls.
    if (session)
      OnInvite2xx(*session, message);
    else
      AcknowledgeAnswerCopy(message);
  }
}

// --- calls that had a 2xx, after they left -------------------------------------------

void CallSessionManager::KeepAnsweredCall(CallSession &call) {
  // Under the lock, so that Shutdown, which empties the list after the
  // manager is marked shutting down, leaves nothing kept behind it.
  plat::Lock lock(answeredLock_);
  // Nothing is kept once shutdown has begun.
  if (IsShuttingDown()) return;
  // The sweep is armed only when the list goes from empty to one entry; while entries remain,
  // ForgetAnsweredCalls rearms it.
  if (answered_.empty()) answeredSweep_.StartOnce(AnswerCopyWindow);
  // Every entry gets the same window, so the list stays in expiry order and its front always
  // expires first.
  answered_.push_back({call.CreateGCReference("CallSessionManager::KeepAnsweredCall"),
                       std::chrono::steady_clock::now() + AnswerCopyWindow});
}

bool CallSessionManager::AcknowledgeAnswerCopy(const SIPParser::SIPMessage &response) {
  SessionRef kept;
  {
    // The first kept call with the same Call-ID is taken under the lock, and its
    // AcknowledgeAnswerCopy runs after the lock is released.
    plat::Lock lock(answeredLock_);
    const std::string callId = response.GetCallIdText();
    for (const AnsweredCall &entry : answered_) {
      if (entry.call->GetCallId() != callId) continue;
      kept = entry.call;
      break;
    }
  }
  auto *call = dynamic_cast<CallSession *>(kept.GetObject());
  // False when no kept call matches; the copy is then dropped.
  if (call == nullptr) return false;
  call->AcknowledgeAnswerCopy(response);
  return true;
}

void CallSessionManager::ForgetAnsweredCalls() {
  // gone is declared before the lock, so the released references are destroyed only after
  // answeredLock_ is unlocked.
  std::vector<SessionRef> gone;
  plat::Lock lock(answeredLock_);
  const auto now = std::chrono::steady_clock::now();
  // Entries leave from the front while their time is past; e.g. with three entries expiring at now
  // minus 1 s, now and now plus 2 s, the first two go.
  while (!answered_.empty() && answered_.front().until <= now) {
    gone.push_back(std::move(answered_.front().call));
    answered_.pop_front();
  }
  // The sweep is rearmed for the earliest entry that remains; rounding up means it never fires
  // before that entry is due.
  if (!answered_.empty())
    answeredSweep_.StartOnce(std::chrono::ceil<std::chrono::milliseconds>(answered_.front().until - now));
}

// --- 200 OK retransmission ------------------------------------------------------------------

std::string CallSessionManager::OkRetransmissionKey(const SIPParser::SIPMessage &message) {
  // e.g. Call-ID "c1", To tag "t", From tag "f", CSeq 2 gives "c1|t|f|2|ACK". The 200 and its ACK
  // yield the same key.
  return message.GetCallIdText() + "|" + message.GetToTag() + "|" + message.GetFromTag() + "|" +
         std::to_string(message.GetCSeqNumber()) + "|ACK";
}

void CallSessionManager::AddOkRetransmission(const std::string &sessionId, const SIPParser::SIPMessage &ok) {
  // An Add with the same key replaces the entry and clears any earlier stop for it.
  retransmitThread_->Add(sessionId, ok);
}

void CallSessionManager::StopOkRetransmission(const SIPParser::SIPMessage &ack) {
  // A stop only takes effect at the thread's next Cycle.
  retransmitThread_->Stop(OkRetransmissionKey(ack));
}

std::size_t CallSessionManager::GetOkRetransmissionCount() const { return retransmitThread_->GetEntryCount(); }

CallSessionManager::IST200OkRetransmission::IST200OkRetransmission(const std::string &sessionId,
                                                                   const SIPParser::SIPMessage &ok)
    : sessionId_(sessionId),
      key_(OkRetransmissionKey(ok)),
      reference_(Clock::now()),
      ok_(ok),
      interval_(RetransmitT1) {}

CallSessionManager::IST200OkRetransmission::Clock::time_point CallSessionManager::IST200OkRetransmission::Due()
    const {
  return reference_ + interval_;
}

CallSessionManager::IST200OkRetransmission::Tick CallSessionManager::IST200OkRetransmission::OnTick(
    Clock::time_point now, SIPParser::SIPMessage &out) {
  // Idle until interval_ has passed since the last resend (or since creation), and always Idle
  // once the entry has given up.
  if (stopped_ || now - reference_ < interval_) return Tick::Idle;
  ++count_;
  // With MaxOkRetransmissions equal to N, the ticks from 1 to N resend and tick N+1 gives up.
  if (count_ > MaxOkRetransmissions) {
    stopped_ = true;
    return Tick::GiveUp;
  }
  // The copy clears internal headers, which may drop the XOR hash flag, so the flag is read first
  // and set again on the copy.
  const bool scrambled = ok_.HasXORHash();
  out = ok_;
  out.ClearInternalHeaders();
  if (scrambled) out.SetXORHash(true);
  reference_ = now;
  // The gaps go T1, 2T1, 4T1, and so on, capped at T2; e.g. with T2 equal to 4T1 they are T1, 2T1,
  // 4T1, 4T1, and so on.
  interval_ = std::min(interval_ * 2, RetransmitT2);
  // After the last resend the ACK gets one more T1 before the call is given up.
  if (count_ == MaxOkRetransmissions) interval_ = RetransmitT1;
  return Tick::Resend;
}

CallSessionManager::RetransmitThread::RetransmitThread(CallSessionManager &manager)
    : Thread(RetransmitThreadName, RetransmitThreadStackSize), manager_(manager) {
  // The thread starts here; End must run before the thread's members are gone, which the
  // destructor ensures.
  Start();
}

CallSessionManager::RetransmitThread::~RetransmitThread() { End(); }

void CallSessionManager::RetransmitThread::End() {
  {
    plat::Lock lock(lock_);
    // exit_ is set under the lock and then signalled, so Main sees it either before it waits or
    // when it wakes.
    exit_ = true;
  }
  wakeUp_.Signal();
  // End waits for Main to return, so after End no further resend or timeout report happens.
  WaitForTermination();
}

// The keys come from the network: traced only in their safe form.
void CallSessionManager::RetransmitThread::Trace(const std::string &text) { PLAT_TRACE(4, LogSafe(text)); }

void CallSessionManager::RetransmitThread::Add(const std::string &sessionId, const SIPParser::SIPMessage &ok) {
  auto entry = std::make_unique<IST200OkRetransmission>(sessionId, ok);
  Trace("Adding 200 OK retransmission for " + entry->GetKey());
  {
    plat::Lock lock(lock_);
    const std::string key = entry->GetKey();
    // The entry is stored under its key, so a second 200 OK for the same key replaces the first
    // entry's schedule.
    stopSet_.erase(key);  // an earlier stop belongs to an earlier 200 OK
    entries_[key] = std::move(entry);
  }
  wakeUp_.Signal();
}

void CallSessionManager::RetransmitThread::Stop(const std::string &key) {
  {
    plat::Lock lock(lock_);
    // The key is only queued here, so a stop for an unknown key is harmless and is just traced in
    // Cycle.
    stopSet_.insert(key);
  }
  wakeUp_.Signal();
}

std::size_t CallSessionManager::RetransmitThread::GetEntryCount() const {
  plat::Lock lock(lock_);
  return entries_.size();
}

void CallSessionManager::RetransmitThread::Main() {
  for (;;) {
    // Wake for the next entry due, and at least every T1.
    std::chrono::milliseconds wait = RetransmitT1;
    {
      plat::Lock lock(lock_);
      if (exit_) return;
      const auto now = IST200OkRetransmission::Clock::now();
      for (const auto &[key, entry] : entries_) {
        const auto until = std::chrono::ceil<std::chrono::milliseconds>(entry->Due() - now);
        wait = std::max(std::chrono::milliseconds(0), std::min(wait, until));
      }
    }
    // wakeUp_ is signalled by Add, Stop and End, so any of these cuts the wait short.
    if (wait.count() > 0) wakeUp_.Wait(wait);
    {
      plat::Lock lock(lock_);
      if (exit_) return;
    }
    // Timed-out calls are reported outside the thread lock, so that a call
    // session may stop retransmissions from its handler.
    for (const std::string &sessionId : Cycle()) {
      SessionRef session = manager_.FindGCRefBySessionId(sessionId);
      if (session) manager_.On200OkRetransmissionTimeout(*session);
    }
  }
}

std::vector<std::string> CallSessionManager::RetransmitThread::Cycle() {
  std::vector<std::string> timedOut;
  std::vector<SIPParser::SIPMessage> resends;
  {
    plat::Lock lock(lock_);
    // Stops are applied before ticking, so an ACK seen in time prevents the next resend.
    for (const std::string &key : stopSet_) {
      auto it = entries_.find(key);
      if (it != entries_.end()) {
        Trace("Stopping 200 OK retransmission for " + key);
        entries_.erase(it);
      } else {
        Trace("No corresponding 200 ok retransmission for " + key);
      }
    }
    stopSet_.clear();
    const auto now = IST200OkRetransmission::Clock::now();
    for (auto it = entries_.begin(); it != entries_.end();) {
      SIPParser::SIPMessage out;
      switch (it->second->OnTick(now, out)) {
        case IST200OkRetransmission::Tick::Resend:
          // The resent copies are collected under the lock and written only after it is released.
          resends.push_back(std::move(out));
          ++it;
          break;
        case IST200OkRetransmission::Tick::GiveUp:
          Trace("Stopping 200 OK retransmission for " + it->first);
          timedOut.push_back(it->second->GetSessionId());
          // An entry that gave up is erased and its session id returned, so Main can report it
          // outside the lock.
          it = entries_.erase(it);
          break;
        default:
          ++it;
          break;
      }
    }
  }
  // Resends go straight to the transport, not through a transaction.
  for (const SIPParser::SIPMessage &ok : resends) manager_.GetUserAgent().TransportWrite(ok);
  return timedOut;
}

}  // namespace UACORE
