// The call session itself: its state, the classification of what it
// receives and sends into call events and their dispatch, the ending of
// a call, its time-outs, and the answers every road builds.

#include "uacore/CallSession.h"

#include "platform/Strings.h"
#include "platform/Trace.h"
#include "uacore/CallSessionManager.h"
#include "uacore/CallSessionParts.h"
#include "uacore/LogText.h"

#include <algorithm>

namespace UACORE {

using namespace CallParts;

namespace {

// 0..6 by the class of a status code: 1xx .. 6xx, then other.
std::int32_t ClassIndex(std::uint16_t code) {
  if (code >= 100 && code < 700) return code / 100 - 1;
  return 6;
}

// The message with one more header line after its start line.
SIPParser::SIPMessage WithHeaderLine(const SIPParser::SIPMessage &message, const std::string &name,
                                     const std::string &value) {
  std::string text = message.AsString();
  const std::size_t end = text.find("\r\n");
  if (end == std::string::npos) return message;
  text.insert(end + 2, name + ": " + value + "\r\n");
  SIPParser::SIPMessage out(text);
  out.SetXORHash(message.HasXORHash());
  return out;
}

}  // namespace

namespace CallParts {

std::string MediaTypeOf(const SIPParser::SIPMessage &message) {
  std::string type = message.GetContentTypeText();
  const std::size_t semicolon = type.find(';');
  if (semicolon != std::string::npos) type.resize(semicolon);
  return plat::Trim(type);
}

bool HasOtherBody(const SIPParser::SIPMessage &message) {
  return !message.GetBody().empty() && !plat::EqualNoCase(MediaTypeOf(message), CallSession::SDPContentType);
}

}  // namespace CallParts

CallSession::CallSession(CallSessionManager &manager, const std::string &sessionId,
                         const Profiles::ProfileUA &profile)
    : SIPSession(manager, sessionId, profile), calls_(manager) {
  SetLogLabel(LogLabel);
  AddTimer(sessionTimer_);
}

CallSession::CallSession(CallSessionManager &manager, const SIPParser::SIPMessage &invite,
                         const std::string &sessionId)
    : SIPSession(manager, invite, sessionId), calls_(manager) {
  SetLogLabel(LogLabel);
  AddTimer(sessionTimer_);
}

CallSession::~CallSession() { sessionTimer_.Stop(); }

void CallSession::Cleanup() {
  sessionTimer_.Stop();
  SIPSession::Cleanup();
}

// --- state ---------------------------------------------------------------------------

std::int32_t CallSession::GetState() const {
  std::lock_guard lock(stateLock_);
  return state_;
}

std::int32_t CallSession::GetEndKind() const {
  std::lock_guard lock(stateLock_);
  return endKind_;
}

std::uint16_t CallSession::GetEndStatus() const {
  std::lock_guard lock(stateLock_);
  return endStatus_;
}

std::int32_t CallSession::GetInviteProgress() const {
  std::lock_guard lock(stateLock_);
  return inviteProgress_;
}

std::int32_t CallSession::GetRedirectCount() const {
  plat::Lock lock(const_cast<plat::Mutex &>(redirectLock_));
  return redirectCount_;
}

void CallSession::SetRejectCode(std::int32_t code) {
  std::lock_guard lock(stateLock_);
  rejectCode_ = code;
}

SIPParser::SIPMessage CallSession::GetSentInvite() const { return sentInvite_.Get(); }

std::chrono::milliseconds CallSession::GetSessionTimerInterval() const {
  std::lock_guard lock(stateLock_);
  return sessionTimerInterval_;
}

void CallSession::SetState(std::int32_t state) {
  std::lock_guard lock(stateLock_);
  state_ = state;
}

void CallSession::SetEnd(std::int32_t kind, std::uint16_t status) {
  std::lock_guard lock(stateLock_);
  endKind_ = kind;
  endStatus_ = status;
}

void CallSession::EndIfUnconnected() {
  std::lock_guard lock(stateLock_);
  if (state_ < Connected) state_ = Ended;
}

void CallSession::SignalCancelWait() {
  {
    std::lock_guard lock(stateLock_);
    finalArrived_ = true;
  }
  cancelDone_.notify_all();
}

void CallSession::ReportDisconnected(const SIPParser::SIPMessage &message) {
  OnCallEnded();
  calls_.OnDisconnected(*this, message);
}

// --- classification and dispatch -----------------------------------------------------

std::int32_t CallSession::ClassifyReceived(const std::string &prefix, const SIPParser::SIPMessage &message) {
  if (prefix == "ICT") {
    if (message.IsRequest()) return EvInviteOther;
    const std::int32_t index = ClassIndex(message.GetStatusCode());
    return index == 6 ? EvInviteOther : EvInvite1xx + index;
  }
  if (prefix == "NICT") return message.IsRequest() ? EvRequest1xx + 6 : EvRequest1xx + ClassIndex(message.GetStatusCode());
  if (prefix == "IST") {
    if (message.IsInvite()) {
      if (!message.HasCSeq()) return NoEvent;
      const auto cseq = static_cast<std::int64_t>(message.GetCSeqNumber());
      std::lock_guard lock(stateLock_);
      if (remoteInviteCSeq_ < 0) {
        remoteInviteCSeq_ = static_cast<std::int32_t>(std::min<std::int64_t>(cseq, 0x7fffffff));
        return EvFirstInvite;
      }
      return cseq > remoteInviteCSeq_ ? EvReinvite : NoEvent;
    }
    return message.IsAck() ? EvAckReceived : EvServerInviteOther;
  }
  if (prefix == "NIST") {
    if (!message.IsRequest()) return EvRequestReceivedOther;
    if (message.IsBye()) return EvByeReceived;
    if (message.IsOptions()) return EvOptionsReceived;
    if (message.IsInfo()) return EvInfoReceived;
    if (message.IsCancel()) return EvCancelReceived;
    if (message.IsNotify()) return EvNotifyReceived;
    if (message.IsSubscribe()) return EvSubscribeReceived;
    if (message.IsRefer()) return EvReferReceived;
    if (message.IsMessage()) return EvMessageReceived;
    if (message.IsUpdate()) return EvUpdateReceived;
    return EvRequestReceivedOther;
  }
  return NoEvent;
}

std::int32_t CallSession::ClassifySent(const std::string &prefix, const SIPParser::SIPMessage &message) {
  if (prefix == "ICT") {
    if (message.IsInvite()) return EvInviteSent;
    return message.IsAck() ? EvAckSent : EvClientInviteSentOther;
  }
  if (prefix.empty()) return message.IsRequest() && message.IsAck() ? EvAckSent : NoEvent;
  if (prefix == "NICT") {
    if (!message.IsRequest()) return EvRequestSentOther;
    if (message.IsBye()) return EvByeSent;
    if (message.IsOptions()) return EvByeSent + 1;
    if (message.IsInfo()) return EvByeSent + 2;
    if (message.IsCancel()) return EvCancelSent;
    if (message.IsNotify()) return EvByeSent + 4;
    if (message.IsSubscribe()) return EvByeSent + 5;
    return EvRequestSentOther;
  }
  if (prefix == "IST") return message.IsRequest() ? EvAnswer1xxSent + 6 : EvAnswer1xxSent + ClassIndex(message.GetStatusCode());
  if (prefix == "NIST") return message.IsRequest() ? EvResponseSent1xx + 6 : EvResponseSent1xx + ClassIndex(message.GetStatusCode());
  return NoEvent;
}

bool CallSession::IsOfThisCall(const SIPParser::SIPMessage &request) const {
  if (request.IsAck() || request.IsCancel()) return true;
  const std::string toTag = request.GetToTag();
  if (toTag.empty()) return true;
  {
    std::lock_guard lock(stateLock_);
    if (toTag != ownTag_) return false;
  }
  std::string remoteTag;
  if (GetDialogState() != NoDialog)
    remoteTag = GetDialogId().GetRemoteTag();
  else if (GetRole() == ServerRole)
    remoteTag = GetOpeningRequest().GetFromTag();
  else
    return true;  // a call still being set up may hear from any early dialog
  return request.GetFromTag() == remoteTag;
}

bool CallSession::AnswersFirstInvite(const SIPParser::SIPMessage &response) const {
  if (GetRole() != ServerRole) return false;  // a call we placed answers only re-INVITEs
  std::lock_guard lock(stateLock_);
  return static_cast<std::int64_t>(response.GetCSeqNumber()) == remoteInviteCSeq_;
}

void CallSession::OnIncomingSIPMessage(SIP::SIPMessageArrival &event) {
  const SIPParser::SIPMessage &received = event.GetMessage();
  if (received.IsRequest() && !IsOfThisCall(received)) {
    // Of a dialog this call does not have (RFC 3261 12.2.2): answered here,
    // on the user agent's thread, and never seen by the call.
    LogDetail("CALL: Request for another dialog refused");
    SIPParser::SIPMessage request(received);
    SIPParser::SIPMessage response;
    if (request.CreateResponse(response, NoDialogStatus)) SendRequest(response);
    return;
  }
  SIPSession::OnIncomingSIPMessage(event);
  const std::int32_t kind = ClassifyReceived(event.GetTransactionId().GetPrefix(), event.GetMessage());
  if (kind != NoEvent) EnqueueSessionEvent(new SIPSessionEvent(*this, kind, event.GetMessage()));
}

void CallSession::OnSIPMessageSent(SIP::SIPTransportWrite &event) {
  SIPSession::OnSIPMessageSent(event);
  const std::int32_t kind = ClassifySent(event.GetTransactionId().GetPrefix(), event.GetMessage());
  if (kind != NoEvent) EnqueueSessionEvent(new SIPSessionEvent(*this, kind, event.GetMessage()));
}

void CallSession::OnSessionEvent(std::int32_t kind, SIPParser::SIPMessage &message) {
  SessionRef self = CreateGCReference("Auto");
  plat::Lock lock(sessionLock_);
  const std::uint16_t code = message.IsRequest() ? 0 : message.GetStatusCode();
  switch (kind) {
    case EvInvite1xx:
      OnInvite1xx(message);
      break;
    case EvInvite2xx:
      // The handler sets the state (connected, or ended when the 2xx crossed
      // a hang-up) before anyone hears of it: a hang-up in answer to the
      // report is not undone here.
      OnInvite2xx(message);
      break;
    case EvInvite3xx:
      SetEnd(kind, code);
      OnInviteRedirected(message);
      break;
    case EvInvite4xx:
      SetEnd(kind, code);
      if (!OnInviteRejected(message)) EndIfUnconnected();
      break;
    case EvInvite5xx:
    case EvInvite6xx:
      SetEnd(kind, code);
      EndIfUnconnected();
      OnInviteFailed(message);
      break;
    case EvInviteSent: {
      std::lock_guard state(stateLock_);
      if (inviteProgress_ == NothingSent) inviteProgress_ = InviteSent;
      break;
    }
    case EvRequest1xx + 1:
      OnRequestAccepted(message);
      break;
    case EvRequest1xx + 2:
    case EvRequest1xx + 3:
    case EvRequest1xx + 4:
    case EvRequest1xx + 5:
      OnRequestRejected(message);
      break;
    case EvByeSent:
      OnByeSent(message);
      break;
    case EvCancelSent:
      SetEnd(kind, 0);
      break;
    case EvFirstInvite: {
      {
        std::lock_guard state(stateLock_);
        if (state_ == Idle) state_ = InviteReceived;
      }
      IST_OnReceivedInvite(message);
      break;
    }
    case EvReinvite:
      OnReceivedReinvite(message);
      break;
    case EvAckReceived:
      OnAckReceived(message);
      break;
    case EvAnswer2xxSent:
      SetState(Connected);
      break;
    case EvAnswer3xxSent:
    case EvAnswer3xxSent + 1:
    case EvAnswer3xxSent + 2:
    case EvAnswer3xxSent + 3:
      // Only the answer to the call's own INVITE ends it: a refused second
      // INVITE or re-INVITE leaves the call as it was.
      if (!AnswersFirstInvite(message)) break;
      // A refusal that answers a received CANCEL keeps the CANCEL as the end.
      if (GetEndKind() != EvCancelReceived) SetEnd(kind, code);
      // A redirect this side sent keeps the redirected state of its answer.
      if (GetState() != Redirected) EndIfUnconnected();
      break;
    case EvByeReceived:
      SetEnd(kind, 0);
      SetState(Ended);
      OnByeReceived(message);
      break;
    case EvOptionsReceived:
    case EvSubscribeReceived:
    case EvMessageReceived:
      OnAcceptRequest(message);
      break;
    case EvInfoReceived:
      OnReceivedDTMF(message);
      break;
    case EvCancelReceived:
      OnCancelReceived(message);
      break;
    case EvNotifyReceived:
      OnNotifyReceived(message);
      break;
    case EvReferReceived:
      OnReferReceived(message);
      break;
    case EvUpdateReceived:
      OnUpdateReceived(message);
      break;
    default:
      if (kind >= EvAnswerCall && kind <= EvAnswerCall + static_cast<std::int32_t>(AnswerReject)) {
        const std::int32_t type = kind - EvAnswerCall;
        const bool sent = InternalAnswerCall(type, message);
        static const std::int32_t after[] = {Connected, Alerting, Progress, Redirected, Redirected, Queued, Ended};
        std::lock_guard state(stateLock_);
        // An answer that did not go out (a 200 that could not be built
        // was refused instead) does not move the call on.
        if (type == AnswerReject) {
          if (state_ < Connected) state_ = Ended;
        } else if (sent && state_ < Connected) {
          state_ = after[type];
        }
      }
      break;
  }
}

// --- ending --------------------------------------------------------------------------

bool CallSession::SendBye() {
  SIPParser::SIPMessage bye;
  SetState(Ended);
  if (!CreateRequestWithinDialog(ByeIndex, bye)) return false;
  ReportDisconnected(bye);
  LogDetail("CALL: Sending BYE");
  return SendRequest(bye);
}

bool CallSession::EndCall() {
  SessionRef self = CreateGCReference("EndCall");
  const std::int32_t state = GetState();
  if (state >= Ended) return false;
  StopSessionKeepAliveTimers();
  if (state < Connected) {
    if (GetRole() == ClientRole) return SendCancel();
    plat::Lock lock(answerLock_);
    // An answer under way (a refusal of the application's) may have ended
    // the call meanwhile: then the INVITE has its answer.
    const SIPParser::SIPMessage invite = receivedInvite_.Get();
    if (!invite.IsInvite() || GetState() >= Ended) return false;
    // Hung up before answering: refused, and nothing of the call is left;
    // the state stays what it was.
    SetEnd(EvAnswer3xxSent + 1, ForbiddenStatus);
    Destroy();
    return SendResponse(invite, ForbiddenStatus);
  }
  return SendBye();
}

// --- time-outs -----------------------------------------------------------------------

void CallSession::OnTimerExpire(SIP::SIPTimerExpire &event) {
  SessionRef self = CreateGCReference("CallSession::OnTimerExpire");
  const std::int32_t timer = event.GetTimerKind();
  const std::string prefix = event.GetTransactionId().GetPrefix();
  // An INVITE whose final answer was never acknowledged, or whose
  // transaction ended before any final answer: the call is over.
  const bool unanswered = timer == LifeSpanTimer && GetState() < Connected;
  if (GetRole() == ServerRole && (timer == TimerH || unanswered) && prefix == "IST") {
    SetEnd(EvAnswer3xxSent + 1, TimeoutStatus);
    EndIfUnconnected();
    SIPParser::SIPMessage invite = receivedInvite_.Get();
    SIPParser::SIPMessage timeout;
    invite.CreateResponse(timeout, TimeoutStatus);
    ReportDisconnected(timeout);
  } else if (GetRole() == ClientRole && timer == TimerB && prefix == "ICT") {
    SetEnd(EvInvite4xx, TimeoutStatus);
    EndIfUnconnected();
    SignalCancelWait();
    SIPParser::SIPMessage invite = sentInvite_.Get();
    SIPParser::SIPMessage timeout;
    invite.CreateResponse(timeout, TimeoutStatus);
    ReportDisconnected(timeout);
  }
}

void CallSession::OnTransportFailure(std::int32_t kind) {
  SessionRef self = CreateGCReference("CallSession::OnTransportFailure");
  bool report;
  {
    std::lock_guard lock(stateLock_);
    report = state_ != Ended;
    state_ = Ended;
  }
  if (report) {
    SetEnd(EvInvite5xx, UnavailableStatus);
    SignalCancelWait();
    SIPParser::SIPMessage invite = GetRole() == ServerRole ? receivedInvite_.Get() : sentInvite_.Get();
    SIPParser::SIPMessage failed;
    invite.CreateResponse(failed, UnavailableStatus);
    ReportDisconnected(failed);
  }
  SIPSession::OnTransportFailure(kind);
}

void CallSession::On200OkRetransmissionTimeout() {
  SessionRef self = CreateGCReference("On200OkRetransmissionTimeout");
  SetEnd(EvInvite4xx, TimeoutStatus);
  SIPParser::SIPMessage invite = GetRole() == ServerRole ? receivedInvite_.Get() : sentInvite_.Get();
  SIPParser::SIPMessage timeout;
  invite.CreateResponse(timeout, TimeoutStatus);
  // The far end never confirmed the call: it is ended on this side, with a
  // BYE in case the ACKs were lost on the way.
  SIPParser::SIPMessage bye;
  const bool up = GetState() == Connected || GetState() == Transferring;
  SetState(Ended);
  ReportDisconnected(timeout);
  if (up && CreateRequestWithinDialog(ByeIndex, bye)) SendRequest(bye);
}

// --- answers -------------------------------------------------------------------------

bool CallSession::BuildResponse(const SIPParser::SIPMessage &request, std::uint16_t code,
                                SIPParser::SIPMessage &out) {
  plat::Lock lock(answerLock_);
  SIPParser::SIPMessage copy(request);
  if (!copy.CreateResponse(out, code)) return false;
  if (code == 100 || !request.IsInvite()) return true;
  // Every answer to the INVITE carries the same To tag: it names this side
  // of the dialog.
  const std::string tag = out.GetToTag();
  if (answerTag_.empty()) {
    answerTag_ = tag;
    std::lock_guard state(stateLock_);
    // A call we placed keeps its own tag for re-INVITEs from the far end.
    if (ownTag_.empty()) ownTag_ = tag;
  } else if (tag != answerTag_) {
    SIPParser::To to;
    out.GetTo(to);
    to.SetParameter("tag", answerTag_);
    out.SetTo(to);
  }
  return true;
}

bool CallSession::SendResponse(const SIPParser::SIPMessage &request, std::uint16_t code) {
  SIPParser::SIPMessage response;
  return BuildResponse(request, code, response) && SendRequest(response);
}

bool CallSession::SendResponseWith(const SIPParser::SIPMessage &request, std::uint16_t code, const std::string &name,
                                   const std::string &value) {
  SIPParser::SIPMessage response;
  return BuildResponse(request, code, response) && SendRequest(WithHeaderLine(response, name, value));
}

}  // namespace UACORE
