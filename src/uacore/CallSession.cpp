// The call session itself: its state, the classification of what it
// receives and sends into call events and their dispatch, the ending of
// a call, its time-outs, and the answers every road builds.

#include "uacore/CallSession.h"

#include "platform/Strings.h"
#include "platform/Trace.h"
#include "transaction/SIPTimerEvent.h"
#include "transaction/SIPTransaction.h"
#include "uacore/CallSessionManager.h"
#include "uacore/CallSessionParts.h"
#include "uacore/LogText.h"

#include <algorithm>
#include <array>

namespace UACORE {

using namespace CallParts;

namespace {

using Transaction = SIPTransactions::SIPTransaction;
using Timer = SIPTransactions::SIPTimerEvent;

// The events of the responses of one road by their class: 1xx to 6xx, then
// any other code.
using ByClass = std::array<CallEvent, 7>;
constexpr ByClass InviteResponses = {CallEvent::Invite1xx, CallEvent::Invite2xx, CallEvent::Invite3xx,
                                     CallEvent::Invite4xx, CallEvent::Invite5xx, CallEvent::Invite6xx,
                                     CallEvent::InviteOther};
constexpr ByClass RequestResponses = {CallEvent::Request1xx, CallEvent::Request2xx, CallEvent::Request3xx,
                                      CallEvent::Request4xx, CallEvent::Request5xx, CallEvent::Request6xx,
                                      CallEvent::RequestOther};
constexpr ByClass AnswersSent = {CallEvent::Answer1xxSent, CallEvent::Answer2xxSent, CallEvent::Answer3xxSent,
                                 CallEvent::Answer4xxSent, CallEvent::Answer5xxSent, CallEvent::Answer6xxSent,
                                 CallEvent::AnswerOtherSent};
constexpr ByClass ResponsesSent = {CallEvent::Response1xxSent, CallEvent::Response2xxSent,
                                   CallEvent::Response3xxSent, CallEvent::Response4xxSent,
                                   CallEvent::Response5xxSent, CallEvent::Response6xxSent,
                                   CallEvent::ResponseOtherSent};

// The event of a message by the class of its status code; a request's is
// the last one ("other").
CallEvent OfClass(const ByClass &events, const SIPParser::SIPMessage &message) {
  if (message.IsRequest()) return events.back();
  const std::uint16_t code = message.GetStatusCode();
  return code >= 100 && code < 700 ? events[code / 100 - 1] : events.back();
}

// A request the far end sends within the dialog, which a call that is over
// no longer has. A CANCEL is for its INVITE, and a re-INVITE is answered on
// the INVITE road.
bool IsWithinDialog(CallEvent kind) {
  switch (kind) {
    case CallEvent::ByeReceived:
    case CallEvent::OptionsReceived:
    case CallEvent::InfoReceived:
    case CallEvent::NotifyReceived:
    case CallEvent::SubscribeReceived:
    case CallEvent::ReferReceived:
    case CallEvent::MessageReceived:
    case CallEvent::UpdateReceived:
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace CallParts {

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

std::string MediaTypeOf(const SIPParser::SIPMessage &message) {
  std::string type = message.GetContentTypeText();
  const std::size_t semicolon = type.find(';');
  if (semicolon != std::string::npos) type.resize(semicolon);
  return plat::Trim(type);
}

bool HasOtherBody(const SIPParser::SIPMessage &message) {
  return !message.GetBody().empty() && !plat::EqualNoCase(MediaTypeOf(message), CallSession::SDPContentType);
}

const AnswerStep &AnswerStepOf(CallEvent event) {
  for (const AnswerStep &step : AnswerSteps)
    if (step.event == event) return step;
  return AnswerSteps[std::size(AnswerSteps) - 1];
}

const AnswerStep &AnswerStepOf(CallSession::AnswerType type) {
  for (const AnswerStep &step : AnswerSteps)
    if (step.type == type) return step;
  return AnswerSteps[std::size(AnswerSteps) - 1];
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

CallEvent CallSession::GetEndKind() const {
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

void CallSession::SetEnd(CallEvent kind, std::uint16_t status) {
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

std::ostream &operator<<(std::ostream &os, CallEvent event) { return os << static_cast<std::int32_t>(event); }

// --- classification and dispatch -----------------------------------------------------

CallEvent CallSession::ClassifyReceived(const std::string &prefix, const SIPParser::SIPMessage &message) {
  switch (Transaction::TypeOfKindText(prefix)) {
    case Transaction::ICT:
      return OfClass(InviteResponses, message);
    case Transaction::NICT:
      return OfClass(RequestResponses, message);
    case Transaction::IST: {
      if (!message.IsInvite()) return message.IsAck() ? CallEvent::AckReceived : CallEvent::ServerInviteOther;
      if (!message.HasCSeq()) return CallEvent::None;
      const auto cseq = static_cast<std::int64_t>(message.GetCSeqNumber());
      std::lock_guard lock(stateLock_);
      if (remoteInviteCSeq_ < 0) {
        remoteInviteCSeq_ = static_cast<std::int32_t>(std::min<std::int64_t>(cseq, 0x7fffffff));
        return CallEvent::FirstInvite;
      }
      return cseq > remoteInviteCSeq_ ? CallEvent::Reinvite : CallEvent::None;
    }
    case Transaction::NIST:
      if (!message.IsRequest()) return CallEvent::RequestReceivedOther;
      if (message.IsBye()) return CallEvent::ByeReceived;
      if (message.IsOptions()) return CallEvent::OptionsReceived;
      if (message.IsInfo()) return CallEvent::InfoReceived;
      if (message.IsCancel()) return CallEvent::CancelReceived;
      if (message.IsNotify()) return CallEvent::NotifyReceived;
      if (message.IsSubscribe()) return CallEvent::SubscribeReceived;
      if (message.IsRefer()) return CallEvent::ReferReceived;
      if (message.IsMessage()) return CallEvent::MessageReceived;
      if (message.IsUpdate()) return CallEvent::UpdateReceived;
      return CallEvent::RequestReceivedOther;
    default:
      return CallEvent::None;
  }
}

CallEvent CallSession::ClassifySent(const std::string &prefix, const SIPParser::SIPMessage &message) {
  // Outside any transaction only an ACK to a 2xx is sent.
  if (prefix.empty()) return message.IsRequest() && message.IsAck() ? CallEvent::AckSent : CallEvent::None;
  switch (Transaction::TypeOfKindText(prefix)) {
    case Transaction::ICT:
      if (message.IsInvite()) return CallEvent::InviteSent;
      return message.IsAck() ? CallEvent::AckSent : CallEvent::InviteTransactionSentOther;
    case Transaction::NICT:
      if (!message.IsRequest()) return CallEvent::RequestSentOther;
      if (message.IsBye()) return CallEvent::ByeSent;
      if (message.IsOptions()) return CallEvent::OptionsSent;
      if (message.IsInfo()) return CallEvent::InfoSent;
      if (message.IsCancel()) return CallEvent::CancelSent;
      if (message.IsNotify()) return CallEvent::NotifySent;
      if (message.IsSubscribe()) return CallEvent::SubscribeSent;
      return CallEvent::RequestSentOther;
    case Transaction::IST:
      return OfClass(AnswersSent, message);
    case Transaction::NIST:
      return OfClass(ResponsesSent, message);
    default:
      return CallEvent::None;
  }
}

bool CallSession::IsOfThisCall(const SIPParser::SIPMessage &request) const {
  if (request.IsAck() || request.IsCancel()) return true;
  const std::string toTag = request.GetToTag();
  // Only an INVITE comes without one: the call's own, or a second one that
  // the INVITE road answers. Any other request names no dialog of the call.
  if (toTag.empty()) return request.IsInvite();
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

void CallSession::RefuseUnseen(const SIPParser::SIPMessage &received, std::uint16_t code, const char *why) {
  LogDetail(why);
  SIPParser::SIPMessage request(received);
  SIPParser::SIPMessage response;
  if (request.CreateResponse(response, code)) SendRequest(response);
}

void CallSession::OnIncomingSIPMessage(SIP::SIPMessageArrival &event) {
  const SIPParser::SIPMessage &received = event.GetMessage();
  if (received.IsRequest() && !IsOfThisCall(received)) {
    // Of a dialog this call does not have (RFC 3261 12.2.2).
    RefuseUnseen(received, Status::CallDoesNotExist, "CALL: Request for another dialog refused");
    return;
  }
  if (received.IsRequest() && !received.IsAck() && !received.IsCancel() &&
      !TakeRemoteCSeq(received.GetCSeqNumber())) {
    // Below a CSeq the far end has used already (RFC 3261 12.2.2).
    RefuseUnseen(received, Status::ServerInternalError, "CALL: Request out of order refused");
    return;
  }
  SIPSession::OnIncomingSIPMessage(event);
  const CallEvent kind = ClassifyReceived(event.GetTransactionId().GetPrefix(), event.GetMessage());
  if (kind != CallEvent::None) PostCallEvent(kind, event.GetMessage());
}

void CallSession::OnSIPMessageSent(SIP::SIPTransportWrite &event) {
  SIPSession::OnSIPMessageSent(event);
  const CallEvent kind = ClassifySent(event.GetTransactionId().GetPrefix(), event.GetMessage());
  if (kind != CallEvent::None) PostCallEvent(kind, event.GetMessage());
}

void CallSession::PostCallEvent(CallEvent event, const SIPParser::SIPMessage &message) {
  EnqueueSessionEvent(new SIPSessionEvent(*this, static_cast<std::int32_t>(event), message));
}

void CallSession::OnSessionEventDropped(std::int32_t number, const SIPParser::SIPMessage &message) {
  const auto kind = static_cast<CallEvent>(number);
  if (IsWithinDialog(kind) || kind == CallEvent::Reinvite)
    RefuseUnseen(message, Status::CallDoesNotExist, "CALL: Request for a call already gone refused");
  else if (kind == CallEvent::Invite2xx && GetInviteProgress() == FinalReceived)
    AcknowledgeAnswerCopy(message);
}

void CallSession::OnDestroy() {
  SIPSession::OnDestroy();
  if (GetRole() == ClientRole && GetInviteProgress() == FinalReceived) calls_.KeepAnsweredCall(*this);
}

void CallSession::OnSessionEvent(std::int32_t number, SIPParser::SIPMessage &message) {
  SessionRef self = CreateGCReference("Auto");
  plat::Lock lock(sessionLock_);
  const std::uint16_t code = message.IsRequest() ? 0 : message.GetStatusCode();
  const auto kind = static_cast<CallEvent>(number);
  if (IsWithinDialog(kind) && GetState() == Ended) {
    // The call is over, and its dialog with it (a BYE crossing ours, or one
    // sent again after the end).
    SendResponse(message, Status::CallDoesNotExist);
    return;
  }
  switch (kind) {
    case CallEvent::Invite1xx:
      OnInvite1xx(message);
      break;
    case CallEvent::Invite2xx:
      // The handler sets the state (connected, or ended when the 2xx crossed
      // a hang-up) before anyone hears of it: a hang-up in answer to the
      // report is not undone here.
      OnInvite2xx(message);
      break;
    case CallEvent::Invite3xx:
      SetEnd(kind, code);
      OnInviteRedirected(message);
      break;
    case CallEvent::Invite4xx:
      SetEnd(kind, code);
      if (!OnInviteRejected(message)) EndIfUnconnected();
      break;
    case CallEvent::Invite5xx:
    case CallEvent::Invite6xx:
      SetEnd(kind, code);
      EndIfUnconnected();
      OnInviteFailed(message);
      break;
    case CallEvent::InviteSent: {
      std::lock_guard state(stateLock_);
      if (inviteProgress_ == NothingSent) inviteProgress_ = InviteSent;
      break;
    }
    case CallEvent::Request2xx:
      OnRequestAccepted(message);
      break;
    case CallEvent::Request3xx:
    case CallEvent::Request4xx:
    case CallEvent::Request5xx:
    case CallEvent::Request6xx:
      OnRequestRejected(message);
      break;
    case CallEvent::ByeSent:
      OnByeSent(message);
      break;
    case CallEvent::CancelSent:
      SetEnd(kind, 0);
      break;
    case CallEvent::FirstInvite: {
      {
        std::lock_guard state(stateLock_);
        if (state_ == Idle) state_ = InviteReceived;
      }
      IST_OnReceivedInvite(message);
      break;
    }
    case CallEvent::Reinvite:
      OnReceivedReinvite(message);
      break;
    case CallEvent::AckReceived:
      OnAckReceived(message);
      break;
    case CallEvent::Answer2xxSent: {
      // The call was up when the 200 was handed to the stack; a call ended
      // since (hung up at once) stays ended.
      std::lock_guard state(stateLock_);
      if (state_ < Connected) state_ = Connected;
      break;
    }
    case CallEvent::Answer3xxSent:
    case CallEvent::Answer4xxSent:
    case CallEvent::Answer5xxSent:
    case CallEvent::Answer6xxSent:
      // Only the answer to the call's own INVITE ends it: a refused second
      // INVITE or re-INVITE leaves the call as it was.
      if (!AnswersFirstInvite(message)) break;
      // The 487 that answers a received CANCEL, or a BYE of the early
      // dialog, keeps that request as the end.
      if (const CallEvent end = GetEndKind(); end != CallEvent::CancelReceived && end != CallEvent::ByeReceived)
        SetEnd(kind, code);
      // A redirect this side sent keeps the redirected state of its answer.
      if (GetState() != Redirected) EndIfUnconnected();
      break;
    case CallEvent::ByeReceived:
      SetEnd(kind, 0);
      OnByeReceived(message);
      break;
    case CallEvent::OptionsReceived:
    case CallEvent::SubscribeReceived:
    case CallEvent::MessageReceived:
      OnAcceptRequest(message);
      break;
    case CallEvent::InfoReceived:
      OnReceivedDTMF(message);
      break;
    case CallEvent::CancelReceived:
      OnCancelReceived(message);
      break;
    case CallEvent::NotifyReceived:
      OnNotifyReceived(message);
      break;
    case CallEvent::ReferReceived:
      OnReferReceived(message);
      break;
    case CallEvent::UpdateReceived:
      OnUpdateReceived(message);
      break;
    case CallEvent::AppConnect:
    case CallEvent::AppAlerting:
    case CallEvent::AppProgress:
    case CallEvent::AppUARedirect:
    case CallEvent::AppProxyRedirect:
    case CallEvent::AppQueued:
    case CallEvent::AppReject: {
      const AnswerStep &step = AnswerStepOf(kind);
      const bool sent = InternalAnswerCall(step.type, message);
      std::lock_guard state(stateLock_);
      // An answer that did not go out (a 200 that could not be built
      // was refused instead) does not move the call on.
      if (step.type == AnswerReject) {
        if (state_ < Connected) state_ = Ended;
      } else if (sent && state_ < Connected) {
        state_ = step.state;
      }
      break;
    }
    default:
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
    SetEnd(CallEvent::Answer4xxSent, Status::Forbidden);
    Destroy();
    return SendResponse(invite, Status::Forbidden);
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
  const std::int32_t transaction = Transaction::TypeOfKindText(prefix);
  const bool unanswered = timer == Timer::LifeSpan && GetState() < Connected;
  if (GetRole() == ServerRole && (timer == Timer::TimerH || unanswered) && transaction == Transaction::IST) {
    SetEnd(CallEvent::Answer4xxSent, Status::RequestTimeout);
    EndIfUnconnected();
    SIPParser::SIPMessage invite = receivedInvite_.Get();
    SIPParser::SIPMessage timeout;
    invite.CreateResponse(timeout, Status::RequestTimeout);
    ReportDisconnected(timeout);
  } else if (GetRole() == ClientRole && timer == Timer::TimerB && transaction == Transaction::ICT) {
    SetEnd(CallEvent::Invite4xx, Status::RequestTimeout);
    EndIfUnconnected();
    SignalCancelWait();
    SIPParser::SIPMessage invite = sentInvite_.Get();
    SIPParser::SIPMessage timeout;
    invite.CreateResponse(timeout, Status::RequestTimeout);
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
    SetEnd(CallEvent::Invite5xx, Status::ServiceUnavailable);
    SignalCancelWait();
    SIPParser::SIPMessage invite = GetRole() == ServerRole ? receivedInvite_.Get() : sentInvite_.Get();
    SIPParser::SIPMessage failed;
    invite.CreateResponse(failed, Status::ServiceUnavailable);
    ReportDisconnected(failed);
  }
  SIPSession::OnTransportFailure(kind);
}

void CallSession::On200OkRetransmissionTimeout() {
  SessionRef self = CreateGCReference("On200OkRetransmissionTimeout");
  SetEnd(CallEvent::Invite4xx, Status::RequestTimeout);
  SIPParser::SIPMessage invite = GetRole() == ServerRole ? receivedInvite_.Get() : sentInvite_.Get();
  SIPParser::SIPMessage timeout;
  invite.CreateResponse(timeout, Status::RequestTimeout);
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
