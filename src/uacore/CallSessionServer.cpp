// The server INVITE road of the call session: an INVITE this side
// receives, the application's answers to it, re-INVITEs, the ACK and a
// received CANCEL.

#include "uacore/CallSession.h"

#include "platform/Random.h"
#include "platform/Trace.h"
#include "sdp/SDPPacket.h"
#include "transport/SIPTransport.h"
#include "uacore/CallSessionManager.h"
#include "uacore/CallSessionParts.h"
#include "uacore/LogText.h"

namespace UACORE {

using namespace CallParts;

int CallParts::RetryAfterValue() {
  unsigned char random = 0;
  plat::RandomBytes(&random, sizeof random);
  return random % (RetryAfterSeconds + 1);
}

namespace {

// The reject code when it is a refusal, else the default.
std::uint16_t RefusalCode(std::int32_t reject, std::uint16_t defaultCode) {
  return reject >= 300 && reject <= 699 ? static_cast<std::uint16_t>(reject) : defaultCode;
}

// The end kind of a refusal this side sent: its class, 3xx to 6xx.
CallEvent RefusalEvent(std::uint16_t code) {
  if (code < 400) return CallEvent::Answer3xxSent;
  if (code < 500) return CallEvent::Answer4xxSent;
  if (code < 600) return CallEvent::Answer5xxSent;
  return CallEvent::Answer6xxSent;
}

}  // namespace

// --- refusals ------------------------------------------------------------------------

bool CallSession::Refuse(const SIPParser::SIPMessage &request, std::uint16_t defaultCode) {
  std::int32_t reject;
  {
    std::lock_guard lock(stateLock_);
    reject = rejectCode_;
  }
  return SendResponse(request, RefusalCode(reject, defaultCode));
}

bool CallSession::RefuseCall(const SIPParser::SIPMessage &invite, std::uint16_t defaultCode) {
  std::uint16_t code;
  bool up;
  bool ended;
  {
    std::lock_guard lock(stateLock_);
    code = RefusalCode(rejectCode_, defaultCode);
    up = state_ == Connected || state_ == Transferring;
    ended = state_ == Ended;
  }
  if (invite.IsInvite() && !up) {
    // A call already ended has had its answer (a refusal that crossed
    // another, or a CANCEL).
    if (ended) return false;
    EndRefused(code);
  }
  return SendResponse(invite, code);
}

void CallSession::EndRefused(std::uint16_t code) {
  {
    std::lock_guard lock(stateLock_);
    // A refusal that answers a received CANCEL keeps the CANCEL as the end.
    if (endKind_ != CallEvent::CancelReceived) {
      endKind_ = RefusalEvent(code);
      endStatus_ = code;
    }
    if (state_ < Connected) state_ = Ended;
  }
  LogDetail("CALL: INVITE refused with " + std::to_string(code));
  Destroy();
}

// --- the INVITE and its answers ------------------------------------------------------

void CallSession::IST_OnReceivedInvite(const SIPParser::SIPMessage &invite) {
  plat::Lock lock(answerLock_);
  // Within a call that is up (transferring included), and whenever it names
  // a dialog, an INVITE is a re-INVITE and never a new call.
  const std::int32_t state = GetState();
  if (state == Connected || state == Transferring || !invite.GetToTag().empty()) {
    OnReceivedReinvite(invite);
    return;
  }
  if (state == Ended) {
    // Its transaction timed out while the INVITE waited here to be handled
    // (a backlog under a flood), and the call has been reported over: no
    // answer can go out any more and nobody will bind or end this session,
    // so nothing of it may stay.
    LogDetail("CALL: INVITE whose transaction has ended dropped");
    Destroy();
    return;
  }
  receivedInvite_.Set(invite);
  SetInterface(invite.GetInterfaceAddress(), invite.GetInterfacePort());
  // An INVITE that cannot make a dialog, or whose body is no offer we can
  // read, is refused before anyone hears of it.
  const char *fault = nullptr;
  std::uint16_t code = 0;
  if (invite.GetContactSize() == 0) {
    fault = ": INVITE without Contact refused";
    code = Status::BadRequest;
  } else if (HasOtherBody(invite)) {
    fault = ": INVITE with a body other than SDP refused";
    code = Status::UnsupportedMediaType;
  } else if (invite.HasSDP() && !SDP::SDPPacket::IsWellFormed(invite.GetBody())) {
    fault = ": INVITE with an unreadable SDP body refused";
    code = Status::NotAcceptableHere;
  }
  if (fault != nullptr) {
    if (Warning != nullptr) Warning->Log(__FILE__, __LINE__, std::string(LogLabel) + fault);
    EndRefused(code);
    if (code == Status::UnsupportedMediaType)
      SendResponseWith(invite, code, AcceptHeader, SDPContentType);
    else
      SendResponse(invite, code);
    return;
  }
  if (!calls_.OnIncomingCall(invite, *this)) {
    RefuseCall(invite, Status::NotFound);
    return;
  }
  if (invite.HasSDP() && !calls_.OnReceivedSDP(invite, *this)) {
    RefuseCall(invite, Status::UnsupportedMediaType);
    PLAT_TRACE(1, "CallSession::IST_OnReceivedInvite Rejecting Media");
    return;
  }
  if (!calls_.OnIncomingConnection(invite, *this)) {
    RefuseCall(invite, Status::NotFound);
    return;
  }
  InternalAnswerCall(calls_.OnIncomingCallAnswerType(invite, *this), invite);
}

bool CallSession::OnSessionEvent(AnswerType type) {
  if (type < AnswerConnect || type > AnswerReject) {
    PLAT_ASSERT(false, "Answer type out of range");
    return false;
  }
  if (GetState() > Queued) return false;
  SIPParser::SIPMessage invite = receivedInvite_.Get();
  if (!invite.IsInvite()) invite = GetOpeningRequest();
  PostCallEvent(AnswerStepOf(type).event, invite);
  return true;
}

bool CallSession::InternalAnswerCall(std::int32_t type, const SIPParser::SIPMessage &invite) {
  plat::Lock lock(answerLock_);
  switch (type) {
    case AnswerConnect:
      return SendConnect(invite);
    case AnswerAlerting:
      return SendAlerting(invite);
    case AnswerProgress:
      return SendProgress(invite);
    case AnswerUARedirect:
      return SendUARedirect(invite);
    case AnswerProxyRedirect:
      return SendProxyRedirect(invite);
    case AnswerQueued:
      return SendCallQueued(invite);
    case AnswerReject:
      return RefuseCall(invite, Status::Forbidden);
    case AnswerLater:
      return true;
    default:
      PLAT_ASSERT(false, "Answer type out of range");
      return false;
  }
}

bool CallSession::SendConnect(const SIPParser::SIPMessage &request) {
  SessionRef self = CreateGCReference("SendConnect");
  SIPParser::SIPMessage response;
  if (!BuildResponse(request, Status::Ok, response)) return false;
  const bool invite = request.IsInvite();
  if (invite) {
    if (request.HasSDP()) {
      if (!calls_.OnCreateSDPAnswer(request, response, *this)) {
        RefuseCall(request, Status::UnsupportedMediaType);
        return false;
      }
    } else if (!calls_.OnCreateSDPOffer(response, *this)) {
      PLAT_TRACE(1, "CallSession::SendConnect Rejecting Media");
      RefuseCall(request, Status::UnsupportedMediaType);
      return false;
    }
    // The Contact: this side's listener toward where the answer goes.
    SIPParser::Via top;
    request.GetViaAt(0, top);
    plat::Address destination;
    if (!plat::Address::Parse(top.GetReceiveAddress(), destination) &&
        !plat::Address::Parse(top.GetAddress(), destination))
      destination = plat::Address::Loopback();
    SIPParser::Via local;
    SIPParser::SIPURI contactURI;
    if (GetManager().ConstructVia(destination, local, SIPTransports::SIPTransport::UDP)) {
      contactURI.SetHost(local.GetAddress());
      contactURI.SetPort(std::to_string(local.GetPort()));
    } else {
      contactURI.SetHost(request.GetInterfaceAddress());
      contactURI.SetPort(std::to_string(request.GetInterfacePort()));
    }
    response.RemoveContacts();
    SIPParser::Contact contact;
    contact.AppendURI(SIPParser::ContactURI(contactURI, std::string()));
    response.AppendContact(contact);
    InitializeServerDialog(request, response);
    if (sessionTimerEnabled_ && request.IsSupportedOption(TimerOption) && !NegotiateSessionTimer(request, response)) {
      // The 422 refused the INVITE: a call not yet up is over.
      const std::int32_t state = GetState();
      if (state != Connected && state != Transferring) EndRefused(Status::SessionIntervalTooSmall);
      return false;
    }
    calls_.AddOkRetransmission(GetSessionId(), response);
  }
  const bool sent = SendRequest(response);
  if (sent && invite) {
    // The final answer is out from here on: the call is up before anything
    // the caller sends after it is handled (its ACK and a re-INVITE may come
    // before the stack reports the 200 written). An INVITE handled before
    // this point still gets 500 (RFC 3261 14.2).
    {
      std::lock_guard lock(stateLock_);
      if (state_ < Connected) state_ = Connected;
    }
    OnCallConnected();
  }
  return sent;
}

bool CallSession::SendAlerting(const SIPParser::SIPMessage &invite) { return SendResponse(invite, Status::Ringing); }

bool CallSession::SendCallQueued(const SIPParser::SIPMessage &invite) { return SendResponse(invite, Status::Queued); }

bool CallSession::SendProgress(const SIPParser::SIPMessage &invite) {
  PLAT_ASSERT(invite.IsInvite(), "183 answers an INVITE");
  SIPParser::SIPMessage response;
  if (!BuildResponse(invite, Status::SessionProgress, response)) return false;
  if (invite.HasSDP() && !calls_.OnCreateSDPAnswer(invite, response, *this)) {
    PLAT_TRACE(1, "CallSession::SendProgress Rejecting Media");
    RefuseCall(invite, Status::UnsupportedMediaType);
    return false;
  }
  return SendRequest(response);
}

bool CallSession::Redirect(const SIPParser::SIPMessage &invite, bool proxy) {
  SIPParser::ContactList contacts;
  if (!calls_.OnGetRedirectContacts(contacts, *this, proxy) || contacts.GetSize() == 0) {
    EndRefused(Status::Forbidden);
    SendResponse(invite, Status::Forbidden);
    return false;
  }
  SIPParser::SIPMessage response;
  if (!BuildResponse(invite, Status::UseProxy, response)) return false;
  response.SetContactList(contacts);
  // The call goes elsewhere: nothing of it stays here.
  SetEnd(CallEvent::Answer3xxSent, Status::UseProxy);
  Destroy();
  return SendRequest(response);
}

bool CallSession::SendUARedirect(const SIPParser::SIPMessage &invite) { return Redirect(invite, false); }

bool CallSession::SendProxyRedirect(const SIPParser::SIPMessage &invite) { return Redirect(invite, true); }

// --- re-INVITE, ACK and CANCEL -------------------------------------------------------

void CallSession::OnReceivedReinvite(const SIPParser::SIPMessage &invite) {
  if (invite.GetCSeqNumber() <= receivedInvite_.Get().GetCSeqNumber()) return;
  const std::int32_t state = GetState();
  if (state == Ended) {
    // The dialog is over.
    SendResponse(invite, Status::CallDoesNotExist);
    return;
  }
  if (state != Connected && state != Transferring) {
    // A second INVITE while the first is still unanswered (RFC 3261 14.2):
    // the call is not answered by it.
    SendResponseWith(invite, Status::ServerInternalError, RetryAfterHeader, std::to_string(RetryAfterValue()));
    return;
  }
  OnReinvite(invite);
}

bool CallSession::OnReinvite(const SIPParser::SIPMessage &invite) {
  plat::Lock lock(answerLock_);
  if (!calls_.OnIncomingReinvite(invite, *this)) {
    Refuse(invite, Status::NotFound);
    return false;
  }
  receivedInvite_.Set(invite);
  if (invite.HasSDP() && (!SDP::SDPPacket::IsWellFormed(invite.GetBody()) || !calls_.OnReceivedSDP(invite, *this))) {
    Refuse(invite, Status::NotAcceptableHere);
    PLAT_TRACE(1, "CallSession::OnReinvite Rejecting Media");
    return false;
  }
  return SendConnect(invite);
}

void CallSession::OnAckReceived(const SIPParser::SIPMessage &ack) { calls_.StopOkRetransmission(ack); }

bool CallSession::IsCancelOfThisCall(const SIPParser::SIPMessage &cancel) const {
  SIPParser::Via cancelVia;
  if (!cancel.GetViaAt(0, cancelVia) || cancelVia.GetBranch().empty()) return false;
  for (const SIPParser::SIPMessage &invite : {GetOpeningRequest(), receivedInvite_.Get()}) {
    SIPParser::Via inviteVia;
    if (invite.IsRequest() && invite.IsInvite() && invite.GetViaAt(0, inviteVia) &&
        inviteVia.GetBranch() == cancelVia.GetBranch() && invite.GetCSeqNumber() == cancel.GetCSeqNumber())
      return true;
  }
  return false;
}

void CallSession::OnCancelReceived(const SIPParser::SIPMessage &cancel) {
  // A CANCEL cancels the INVITE of its own transaction only (RFC 3261 9.2).
  if (!IsCancelOfThisCall(cancel)) {
    LogDetail("CALL: CANCEL for no INVITE of the call refused");
    SendResponse(cancel, Status::CallDoesNotExist);
    return;
  }
  SetEnd(CallEvent::CancelReceived, 0);
  SendResponse(cancel, Status::Ok);
  if (GetState() > Cancelling) return;
  SetRejectCode(Status::RequestTerminated);
  {
    plat::Lock lock(answerLock_);
    const SIPParser::SIPMessage invite = receivedInvite_.Get();
    if (invite.IsInvite()) Refuse(invite, Status::Forbidden);
  }
  SetState(Ended);
  ReportDisconnected(cancel);
}

}  // namespace UACORE
