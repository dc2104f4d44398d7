// The requests within a call that is up: BYE, UPDATE with its offers and
// session timers, DTMF by INFO, and transfers by REFER with their NOTIFY
// reports.

#include "uacore/CallSession.h"

#include "platform/Strings.h"
#include "sdp/SDPPacket.h"
#include "uacore/CallSessionManager.h"
#include "uacore/CallSessionParts.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace UACORE {

using namespace CallParts;

// --- BYE and other requests ----------------------------------------------------------

void CallSession::OnByeReceived(const SIPParser::SIPMessage &bye) {
  std::int32_t was;
  {
    std::lock_guard lock(stateLock_);
    was = state_;
    state_ = Ended;
  }
  if (GetRole() == ServerRole && was < Connected) {
    // The caller ended the early dialog: the INVITE it leaves unanswered
    // gets 487 (RFC 3261 15.1.2), and the caller has both answers before
    // the end is reported.
    SendResponse(bye, Status::Ok);
    {
      plat::Lock lock(answerLock_);
      const SIPParser::SIPMessage invite = receivedInvite_.Get();
      if (invite.IsInvite()) SendResponse(invite, Status::RequestTerminated);
    }
    ReportDisconnected(bye);
    return;
  }
  ReportDisconnected(bye);
  SendResponse(bye, Status::Ok);
}

void CallSession::OnByeSent(const SIPParser::SIPMessage &bye) {
  // The BYE of a forked dialog ends that dialog, not the call.
  if (bye.GetToTag() != GetDialogId().GetRemoteTag()) return;
  SetEnd(CallEvent::ByeSent, 0);
  ReportDisconnected(bye);
}

void CallSession::OnAcceptRequest(const SIPParser::SIPMessage &request) { SendResponse(request, Status::Ok); }

// --- session timers ------------------------------------------------------------------

bool CallSession::NegotiateSessionTimer(const SIPParser::SIPMessage &request, SIPParser::SIPMessage &response) {
  SIPParser::SessionExpires asked;
  const bool has = request.GetSessionExpires(asked);
  std::int64_t seconds = has ? asked.AsInt64() : SessionTimerMaximum.count();
  if (seconds < SessionTimerMinimum.count()) {
    SIPParser::SIPMessage tooBrief;
    if (BuildResponse(request, Status::SessionIntervalTooSmall, tooBrief)) {
      tooBrief.SetMinSE(SIPParser::MinSE(std::chrono::milliseconds(SessionTimerMinimum)));
      SendRequest(tooBrief);
    }
    return false;
  }
  seconds = std::min<std::int64_t>(seconds, SessionTimerMaximum.count());
  std::string value = std::to_string(seconds);
  std::string refresher;
  if (has && asked.GetValue().find(';') != std::string::npos &&
      plat::ToLower(asked.GetValue()).find(RefresherParameter) != std::string::npos)
    value += std::string(";") + RefresherParameter + "=uac";
  response.SetSessionExpires(SIPParser::SessionExpires(std::string_view(value)));
  const std::chrono::milliseconds interval(seconds * 1000);
  if (ArmTimer(sessionTimer_, interval, false, "CallSession::OnSessionTimerExpire",
               [](SIPSession &s) { static_cast<CallSession &>(s).OnSessionTimerExpire(); })) {
    std::lock_guard lock(stateLock_);
    sessionTimerInterval_ = interval;
  }
  return true;
}

void CallSession::OnSessionTimerExpire() {
  SessionRef self = CreateGCReference("OnSessionTimerExpire");
  if (Error != nullptr) Error->Log(__FILE__, __LINE__, "Session Timer Expired!!!");
  EndCall();
}

void CallSession::OnUpdateReceived(const SIPParser::SIPMessage &update) {
  // A body must be an offer we can read (RFC 3311, RFC 3261 21.4.13 and
  // 21.4.26); the call stays as it was.
  if (HasOtherBody(update)) {
    SendResponseWith(update, Status::UnsupportedMediaType, AcceptHeader, SDPContentType);
    return;
  }
  const bool offer = !update.GetBody().empty();
  if (offer && !SDP::SDPPacket::IsWellFormed(update.GetBody())) {
    SendResponse(update, Status::NotAcceptableHere);
    return;
  }
  if (offer && GetDialogState() == NoDialog) {
    // No 2xx to the INVITE yet, so its offer and answer are not through:
    // the far end offers again later (RFC 3311 5.2).
    SendResponseWith(update, Status::ServerInternalError, RetryAfterHeader, std::to_string(RetryAfterValue()));
    return;
  }
  SIPParser::SIPMessage ok;
  if (!BuildResponse(update, Status::Ok, ok)) return;
  if (sessionTimerEnabled_ && update.IsSupportedOption(TimerOption) && !NegotiateSessionTimer(update, ok)) return;
  // An offer is taken as a re-INVITE's is, and its answer goes in the 200
  // (RFC 3311 5.2); one that cannot be used changes nothing.
  if (offer && !calls_.OnReceivedSDP(update, *this)) {
    LogDetail("CALL: offer of an UPDATE refused");
    Refuse(update, Status::NotAcceptableHere);
    return;
  }
  if (offer && !calls_.OnCreateSDPAnswer(update, ok, *this)) {
    SendResponse(update, Status::ServerInternalError);
    return;
  }
  SendRequest(ok);
}

// --- DTMF ----------------------------------------------------------------------------

bool CallSession::SendDTMF(const std::string &digit, std::uint32_t durationMs) {
  SessionRef self = CreateGCReference("SendDTMF");
  const std::int32_t state = GetState();
  if (state != Connected && state != Transferring) return false;
  if (digit.size() != 1) return false;
  const char *at = std::strchr(DTMFDigits, digit[0]);
  if (at == nullptr || digit[0] == '\0') return false;
  SIPParser::SIPMessage info;
  if (!CreateRequestWithinDialog(InfoIndex, info)) return false;
  info.SetContentType(DTMFContentType);
  info.SetBody("Signal=" + std::to_string(at - DTMFDigits) + "\r\nDuration=" + std::to_string(durationMs) +
               "\r\n\r\n");
  return SendRequest(info);
}

std::string CallSession::DigitOfSignal(const std::string &signal) {
  const std::string text = plat::Trim(signal);
  if (text.empty()) return std::string();
  // A key written as itself ("*", "#", "A" to "D", "!"; a single digit
  // reads the same either way).
  if (text.size() == 1) {
    const char key = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    const char *at = std::strchr(DTMFDigits, key);
    if (at != nullptr && key != '\0') return std::string(1, key);
  }
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) || text.size() > 3)
    return std::string();
  const long index = std::stol(text);
  if (index < 0 || index >= static_cast<long>(std::strlen(DTMFDigits))) return std::string();
  return std::string(1, DTMFDigits[index]);
}

void CallSession::OnReceivedDTMF(const SIPParser::SIPMessage &info) {
  // A body of another kind is no digit (RFC 6086 4.2.2); an INFO without a
  // body is a keep-alive and answered 200.
  const bool digits = plat::EqualNoCase(MediaTypeOf(info), DTMFContentType);
  if (!digits && !info.GetBody().empty()) {
    SendResponseWith(info, Status::UnsupportedMediaType, AcceptHeader, DTMFContentType);
    return;
  }
  SendResponse(info, Status::Ok);
  if (!digits) return;
  std::istringstream body(info.GetBody());
  std::string line;
  std::string signal;
  std::uint32_t duration = 0;
  while (std::getline(body, line)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos || line.find('=', eq + 1) != std::string::npos) continue;
    const std::string key = plat::Trim(line.substr(0, eq));
    const std::string value = plat::Trim(line.substr(eq + 1));
    if (key.empty() || value.empty()) continue;
    if (plat::EqualNoCase(key, "signal")) {
      signal = value;
    } else if (plat::EqualNoCase(key, "duration")) {
      const long d = plat::AsInteger(value);
      duration = d > 0 && d < 0x7fffffffL ? static_cast<std::uint32_t>(d) : 0;
    }
  }
  const std::string digit = DigitOfSignal(signal);
  if (!digit.empty()) OnDTMF(digit, duration);
}

void CallSession::OnDTMF(const std::string &digit, std::uint32_t durationMs) {
  if (Info != nullptr)
    Info->Log(__FILE__, __LINE__, "DTMF: digit=" + digit + " duration=" + std::to_string(durationMs));
}

// --- REFER ---------------------------------------------------------------------------

bool CallSession::SendRefer(const SIPParser::ReferTo &referTo) {
  SessionRef self = CreateGCReference("SendRefer");
  const std::int32_t state = GetState();
  if (state != Connected && state != Transferring) return false;
  SIPParser::SIPMessage refer;
  if (!CreateRequestWithinDialog(ReferIndex, refer)) return false;
  refer.SetReferTo(referTo);
  if (!SendRequest(refer)) return false;
  SetState(Transferring);
  return true;
}

void CallSession::OnRequestAccepted(const SIPParser::SIPMessage &response) {
  if (GetState() == Transferring && response.GetCSeqMethod() == Method::Refer) calls_.OnTransferAccepted(*this);
}

void CallSession::OnRequestRejected(const SIPParser::SIPMessage &response) {
  if (GetState() == Transferring && response.GetCSeqMethod() == Method::Refer) calls_.OnTransferRejected(*this, response);
}

void CallSession::OnNotifyReceived(const SIPParser::SIPMessage &notify) {
  SendResponse(notify, Status::Ok);
  if (GetState() != Transferring) return;
  SIPParser::Event event;
  SIPParser::SubscriptionState state;
  if (!notify.GetEvent(event) || !notify.GetSubscriptionState(state)) return;
  std::string package = plat::Trim(event.GetValue());
  const std::size_t semicolon = package.find(';');
  if (semicolon != std::string::npos) package = plat::Trim(package.substr(0, semicolon));
  if (!plat::EqualNoCase(package, ReferEvent)) return;
  calls_.OnTransferNotification(*this, event.GetValue(), state.GetValue(), notify.GetBody());
}

void CallSession::OnReferReceived(const SIPParser::SIPMessage &refer) {
  if (!calls_.OnIncomingRefer(*this, refer)) {
    SendResponse(refer, Status::NotAcceptable);
    return;
  }
  SendResponse(refer, Status::Accepted);
  SetState(Transferring);
  SessionRef referred;
  calls_.CreateReferredCall(referred, *this, refer);
  if (referred) {
    transferStarted_ = true;
    if (auto *call = dynamic_cast<CallSession *>(referred.GetObject()))
      call->referringSession_ = CreateGCReference("CallSession::ReferringSession");
    return;
  }
  // The referrer waits for the outcome of the referred call: none is
  // coming, so it hears that now.
  SIPParser::SIPMessage failed;
  if (BuildResponse(refer, Status::ServiceUnavailable, failed)) SendReferNotify(refer, failed);
}

bool CallSession::SendReferNotify(const SIPParser::SIPMessage &, const SIPParser::SIPMessage &response) {
  if (GetState() == Ended) return false;
  SIPParser::SIPMessage notify;
  if (!CreateRequestWithinDialog(NotifyIndex, notify)) return false;
  notify.SetEvent(SIPParser::Event(std::string_view(ReferEvent)));
  notify.SetSubscriptionState(SIPParser::SubscriptionState(
      std::string_view(response.Is1xx() ? "active;expires=60" : "terminated;reason=noresource")));
  notify.SetContentType(SipfragContentType);
  notify.SetBody(response.GetStartLineText());
  return SendRequest(notify);
}

}  // namespace UACORE
