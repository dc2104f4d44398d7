#include "uacore/CallSession.h"

#include "parser/Identifiers.h"
#include "platform/Dns.h"
#include "platform/Random.h"
#include "platform/Strings.h"
#include "platform/Trace.h"
#include "transport/SIPResolver.h"
#include "transport/SIPSrvRecord.h"
#include "transport/SIPTransport.h"
#include "transport/SIPTransportManager.h"
#include "uacore/CallSessionManager.h"
#include "uacore/DigestAnswer.h"
#include "uacore/LogText.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>

namespace UACORE {

namespace {

const char *const InviteMethod = "INVITE";
const char *const DefaultPort = "5060";
constexpr std::uint16_t DefaultPortNumber = 5060;
const char *const RefresherParameter = "refresher";

constexpr int ByeIndex = 1;
constexpr int NotifyIndex = 6;
constexpr int ReferIndex = 10;

// Status codes of this side's answers.
constexpr std::uint16_t OkStatus = 200;
constexpr std::uint16_t AcceptedStatus = 202;
constexpr std::uint16_t RingingStatus = 180;
constexpr std::uint16_t QueuedStatus = 182;
constexpr std::uint16_t ProgressStatus = 183;
constexpr std::uint16_t UseProxyStatus = 305;
constexpr std::uint16_t BadRequestStatus = 400;
constexpr std::uint16_t ForbiddenStatus = 403;
constexpr std::uint16_t NotFoundStatus = 404;
constexpr std::uint16_t NotAcceptableStatus = 406;
constexpr std::uint16_t TimeoutStatus = 408;
constexpr std::uint16_t UnsupportedMediaStatus = 415;
constexpr std::uint16_t IntervalTooBriefStatus = 422;
constexpr std::uint16_t NoDialogStatus = 481;
constexpr std::uint16_t TerminatedStatus = 487;
constexpr std::uint16_t NotAcceptableHereStatus = 488;
constexpr std::uint16_t ServerErrorStatus = 500;
constexpr std::uint16_t UnavailableStatus = 503;
constexpr std::uint16_t UnauthorizedStatus = 401;
constexpr std::uint16_t ProxyAuthStatus = 407;

// A 415 names the body types that would do.
const char *const AcceptHeader = "Accept";
// The 500 to a second INVITE while the first is unanswered says when to try
// again (RFC 3261 14.2): a random time up to this many seconds.
const char *const RetryAfterHeader = "Retry-After";
constexpr int RetryAfterSeconds = 10;

// Stack timer kinds that end an INVITE transaction.
constexpr std::int32_t TimerB = 2;
constexpr std::int32_t TimerH = 8;
// The end of a transaction's whole life.
constexpr std::int32_t LifeSpanTimer = 15;

// 0..6 by the class of a status code: 1xx .. 6xx, then other.
std::int32_t ClassIndex(std::uint16_t code) {
  if (code >= 100 && code < 700) return code / 100 - 1;
  return 6;
}

bool IsNumericHost(const std::string &host) {
  plat::Address address;
  return plat::Address::Parse(host, address);
}

// Whether the body reads as an SDP session description: "v=" first, every
// line a letter, "=" and a value, with origin, connection and media lines.
bool IsReadableSDP(const std::string &body) {
  std::istringstream in(body);
  std::string line;
  bool first = true;
  bool origin = false;
  bool connection = false;
  bool media = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z') return false;
    if (first && line[0] != 'v') return false;
    first = false;
    origin |= line[0] == 'o';
    connection |= line[0] == 'c';
    media |= line[0] == 'm';
  }
  return origin && connection && media;
}

std::string MediaTypeOf(const SIPParser::SIPMessage &message) {
  std::string type = message.GetContentTypeText();
  const std::size_t semicolon = type.find(';');
  if (semicolon != std::string::npos) type.resize(semicolon);
  return plat::Trim(type);
}

int RetryAfterValue() {
  unsigned char random = 0;
  plat::RandomBytes(&random, sizeof random);
  return random % (RetryAfterSeconds + 1);
}

// The reject code when it is a refusal, else the default.
std::uint16_t RefusalCode(std::int32_t reject, std::uint16_t defaultCode) {
  return reject >= 300 && reject <= 699 ? static_cast<std::uint16_t>(reject) : defaultCode;
}

// A body of another kind than an SDP session description.
bool HasOtherBody(const SIPParser::SIPMessage &message) {
  return !message.GetBody().empty() && !plat::EqualNoCase(MediaTypeOf(message), CallSession::SDPContentType);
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

// --- state --------------------------------------------------------------------------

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

// --- classification and dispatch ------------------------------------------------------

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

// --- outgoing INVITE ------------------------------------------------------------------

void CallSession::ApplyOutboundProxy(SIPParser::SIPMessage &message) const {
  if (GetProfile().GetProxy().GetServerURI().empty()) return;
  // The proxy's address as it was looked up for the first INVITE.
  SIPParser::SIPURI hop;
  {
    plat::Lock lock(authLock_);
    hop = proxyHop_;
  }
  if (!hop.GetHost().empty()) message.SetSendAddress(hop);
}

bool CallSession::SendInviteMessage(const SIPParser::SIPMessage &invite) {
  sentInvite_.Set(invite);
  lastRequestSent_.Set(invite);
  return SendRequest(invite);
}

std::string CallSession::HopOf(const SIPParser::SIPURI &uri) {
  return plat::ToLower(uri.GetHost()) + ":" + (uri.GetPort().empty() ? std::string(DefaultPort) : uri.GetPort());
}

void CallSession::TrustChallengesFrom(const plat::Address &address, std::uint16_t port) {
  if (!address.IsValid()) return;
  plat::Lock lock(authLock_);
  trustedSources_.emplace_back(address, port == 0 ? DefaultPortNumber : port);
}

void CallSession::SetAccountRealm(const std::string &realm) {
  plat::Lock lock(authLock_);
  accountRealm_ = realm;
}

namespace {

// Where a call goes first and who may challenge it: the next hop's targets
// and the account's registrar's, looked up together.
struct InviteTargets {
  SIPParser::SIPURI next;
  SIPParser::SIPURI registrar;
  SIPTransports::SIPSrvRecord nextRecord;
  SIPTransports::SIPSrvRecord registrarRecord;

  void Resolve() {
    nextRecord.ResolveURI(next);
    if (!registrar.GetHost().empty()) registrarRecord.ResolveURI(registrar);
  }
};

}  // namespace

bool CallSession::SendInvite(const SIPParser::SIPURI &target) {
  SessionRef self = CreateGCReference("SendInvite");
  MutableProfile().SetCalledURI(target.AsString());
  const Profiles::ProfileUA &profile = GetProfile();
  auto targets = std::make_shared<InviteTargets>();
  const std::string &proxy = profile.GetProxy().GetServerURI();
  targets->next = proxy.empty() ? target : SIPParser::SIPURI(proxy);
  targets->registrar = SIPParser::SIPURI(profile.GetRegistration().GetServerURI());
  {
    plat::Lock lock(authLock_);
    firstHop_ = HopOf(target);
  }
  bool known = true;
  {
    plat::DnsCacheOnly cacheOnly;
    targets->Resolve();
    known = !cacheOnly.Missed();
  }
  if (known && targets->nextRecord.GetRecord(0, "UDP") != nullptr)
    return SendInviteTo(target, targets->next, targets->nextRecord, targets->registrarRecord);

  // The names are looked up on a thread that may wait for them; the INVITE
  // goes from there, or the call ends there with the reason (also when the
  // answer is known already: the caller hears of the end after this returns).
  {
    std::lock_guard lock(stateLock_);
    resolving_ = true;
  }
  std::shared_ptr<SIPTransports::SIPResolver> resolver = GetManager().GetTransportManager().GetResolver();
  LogDetail("CALL: Looking up " + LogSafe(targets->next.GetHost()));
  SessionRef keep = CreateGCReference("CallSession::SendInvite::Resolved");
  const bool submitted = resolver->Submit([targets] { targets->Resolve(); }, [this, keep, targets, target] {
    {
      std::lock_guard lock(stateLock_);
      const bool wanted = resolving_ && state_ != Ended && !IsDestroyed();
      resolving_ = false;
      if (!wanted) return;
      // Claimed before it is built: a hang-up from now on cancels it.
      inviteProgress_ = InviteSent;
    }
    if (!SendInviteTo(target, targets->next, targets->nextRecord, targets->registrarRecord))
      EndUnsent(target, targets->next, targets->nextRecord);
  });
  if (submitted) return true;
  std::lock_guard lock(stateLock_);
  resolving_ = false;
  return false;
}

bool CallSession::SendInviteTo(const SIPParser::SIPURI &target, const SIPParser::SIPURI &next,
                               const SIPTransports::SIPSrvRecord &records,
                               const SIPTransports::SIPSrvRecord &registrarRecords) {
  const Profiles::ProfileUA &profile = GetProfile();
  const SIPTransports::SIPSrvRecord::HostRecord *record = records.GetRecord(0, "UDP");
  if (record == nullptr) {
    LogDetail("CALL: No address for " + LogSafe(next.GetHost()) + (records.NoAnswer() ? " (no answer)" : ""));
    return false;
  }

  SIPParser::SIPMessage invite;
  if (IsScrambled()) invite.SetXORHash(true);
  SIPParser::RequestLine line;
  line.SetMethod(InviteMethod);
  line.SetRequestURI(target);
  invite.SetRequestLine(line);

  // Sent to the address found, so no later step looks the name up again.
  SIPParser::SIPURI hop;
  hop.SetHost(record->address.AsString());
  hop.SetPort(std::to_string(record->port));
  std::string transport;
  if (next.GetParameter("transport", transport) && !transport.empty()) hop.SetParameter("transport", transport);
  invite.SetSendAddress(hop);
  const std::string &proxy = profile.GetProxy().GetServerURI();
  {
    plat::Lock lock(authLock_);
    if (!proxy.empty()) {
      proxyHop_ = hop;
      trustedSources_.emplace_back(record->address, record->port);
    }
    if (const SIPTransports::SIPSrvRecord::HostRecord *r = registrarRecords.GetRecord(0, "UDP"))
      trustedSources_.emplace_back(r->address, r->port);
  }

  SIPParser::Via via;
  if (!GetManager().ConstructVia(record->address, via, SIPTransports::SIPTransport::UDP)) return false;
  via.SetBranch(SIPParser::GenerateBranch());
  via.SetParameter("rport", "");
  invite.PushVia(via);
  SetInterface(via.GetAddress(), via.GetPort());

  std::string host;
  if (!proxy.empty()) {
    host = SIPParser::SIPURI(profile.GetProxy().GetDomain()).GetHost();
    if (host.empty()) host = SIPParser::SIPURI(profile.GetRegistration().GetServerURI()).GetHost();
  }
  if (host.empty()) host = via.GetAddress();
  SIPParser::SIPURI fromURI;
  fromURI.SetUser(profile.GetUser());
  fromURI.SetHost(host);
  const std::string tag = SIPParser::GenerateCompactGUID();
  invite.SetFrom(SIPParser::From(fromURI, profile.GetDisplayName(), tag));
  {
    std::lock_guard lock(stateLock_);
    ownTag_ = tag;
  }
  invite.SetTo(SIPParser::To(target, std::string()));
  invite.SetCallId(GetSessionId());
  invite.SetCSeq(SIPParser::CSeq(std::to_string(FirstInviteCSeq) + " " + InviteMethod));
  SIPParser::SIPURI contactURI = fromURI;
  contactURI.SetHost(via.GetAddress());
  contactURI.SetPort(std::to_string(via.GetPort()));
  SIPParser::Contact contact;
  contact.AppendURI(SIPParser::ContactURI(contactURI, profile.GetDisplayName()));
  invite.AppendContact(contact);
  invite.SetMaxForwards(profile.GetMaxForwards() > 0 ? profile.GetMaxForwards() : DefaultMaxForwards);

  if (!profile.GetMedia().GetMediaFormats().empty()) {
    std::string offer;
    if (profile.GetMedia().CreateSDPOffer(offer))
      invite.SetSDP(offer);
    else
      calls_.OnCreateSDPOffer(invite, *this);
  }

  SetOpeningRequest(invite);
  SetSessionURI(target);
  {
    std::lock_guard lock(stateLock_);
    inviteProgress_ = InviteSent;
  }
  LogDetail("CALL: Sending INVITE");
  return SendInviteMessage(invite);
}

void CallSession::EndUnsent(const SIPParser::SIPURI &target, const SIPParser::SIPURI &next,
                            const SIPTransports::SIPSrvRecord &records) {
  // A request that never left, with the reason in its answer's phrase.
  SIPParser::SIPMessage invite;
  SIPParser::RequestLine line;
  line.SetMethod(InviteMethod);
  line.SetRequestURI(target);
  invite.SetRequestLine(line);
  SIPParser::Via via;
  via.SetAddress(plat::Address::Loopback().AsString());
  via.SetBranch(SIPParser::GenerateBranch());
  invite.PushVia(via);
  SIPParser::SIPURI fromURI;
  fromURI.SetUser(GetProfile().GetUser());
  fromURI.SetHost(plat::Address::Loopback().AsString());
  invite.SetFrom(SIPParser::From(fromURI, std::string(), SIPParser::GenerateCompactGUID()));
  invite.SetTo(SIPParser::To(target, std::string()));
  invite.SetCallId(GetSessionId());
  invite.SetCSeq(SIPParser::CSeq(std::to_string(FirstInviteCSeq) + " " + InviteMethod));
  const bool named = records.GetRecord(0, "UDP") == nullptr;
  const std::string reason = !named               ? std::string(CannotSendReason)
                             : records.NoAnswer() ? std::string(NoAnswerReason) + LogSafe(next.GetHost())
                                                  : std::string(UnknownHostReason) + LogSafe(next.GetHost());
  SIPParser::SIPMessage failed;
  {
    std::lock_guard lock(stateLock_);
    state_ = Ended;
    endKind_ = EvInvite5xx;
    endStatus_ = UnavailableStatus;
  }
  SignalCancelWait();
  if (Info != nullptr) Info->Log(__FILE__, __LINE__, std::string(LogLabel) + ": " + reason);
  if (invite.CreateResponse(failed, UnavailableStatus, reason)) ReportDisconnected(failed);
}

void CallSession::OnInvite1xx(const SIPParser::SIPMessage &response) {
  bool cancelNow = false;
  {
    std::lock_guard lock(stateLock_);
    if (inviteProgress_ < ProvisionalReceived) inviteProgress_ = ProvisionalReceived;
    provisionalSeen_ = true;
    if (state_ == Cancelling) {
      // A hang-up before any provisional response: its CANCEL may go now.
      cancelNow = cancelPending_;
      cancelPending_ = false;
      if (!cancelNow) return;
    }
  }
  if (cancelNow) {
    LogDetail("CALL: Sending the CANCEL held back for a provisional response");
    if (!GetManager().GetUserAgent().GetStack().SendCancel(sentInvite_.Get())) SignalCancelWait();
    std::lock_guard lock(stateLock_);
    provisionalSeen_ = false;
    return;
  }
  const bool sdp = response.HasSDP();
  if (sdp) calls_.OnReceivedSDP(response, *this);
  const std::uint16_t code = response.GetStatusCode();
  if (code == RingingStatus && !sdp)
    calls_.OnAlerting(*this, response);
  else if (code == RingingStatus || code == ProgressStatus)
    calls_.OnProgress(*this, response);
}

void CallSession::OnInvite2xx(const SIPParser::SIPMessage &response) {
  bool cancelling;
  bool retransmission;
  {
    std::lock_guard lock(stateLock_);
    provisionalSeen_ = false;
    retransmission = inviteProgress_ == FinalReceived;
    inviteProgress_ = FinalReceived;
    cancelling = state_ == Cancelling;
  }
  if (retransmission) {
    if (response.GetToTag() != GetDialogId().GetRemoteTag()) {
      EndForkedDialog(response);
      return;
    }
    // A retransmitted 2xx: the ACK was lost, so it goes again.
    SendAck(response, std::string());
    return;
  }
  const SIPParser::SIPMessage invite = sentInvite_.Get();
  if (cancelling) {
    // The 2xx crossed the hang-up: the far end has the call up, so it is
    // acknowledged and ended at once.
    InitializeClientDialog(invite, response);
    SendAck(response, std::string());
    {
      std::lock_guard lock(stateLock_);
      cancelPending_ = false;
      state_ = Connected;
    }
    SendBye();
    SignalCancelWait();
    return;
  }
  if (response.HasSDP() && !calls_.OnReceivedSDP(response, *this)) {
    EndUnusableAnswer(invite, response);
    return;
  }
  InitializeClientDialog(invite, response);
  OnCallConnected();
  {
    plat::Lock auth(authLock_);
    credentialsTried_ = false;
  }
  {
    plat::Lock redirect(redirectLock_);
    redirecting_ = false;
  }
  // Connected before anyone hears of it: the application may act on it at once.
  SetState(Connected);
  calls_.OnConnected(*this, response);
  SendAck(response, std::string());
  // A hang-up that came while the 2xx was being taken in ends the call now
  // that the far end has its ACK.
  bool hangUp;
  {
    std::lock_guard lock(stateLock_);
    hangUp = hangUpPending_;
    hangUpPending_ = false;
  }
  if (hangUp) {
    LogDetail("CALL: Ending the call hung up while its 2xx was taken in");
    SendBye();
  }
}

void CallSession::EndUnusableAnswer(const SIPParser::SIPMessage &invite, const SIPParser::SIPMessage &response) {
  // The far end has the call up: its 2xx is acknowledged and the dialog
  // ended at once with BYE (RFC 3261 13.2.2.4). The call failed as an offer
  // the far end could not use would have.
  LogDetail("CALL: Answer to the INVITE unusable, acknowledged and ended");
  InitializeClientDialog(invite, response);
  SendAck(response, std::string());
  SetEnd(EvInvite4xx, NotAcceptableHereStatus);
  {
    std::lock_guard lock(stateLock_);
    hangUpPending_ = false;
    state_ = Ended;
  }
  SIPParser::SIPMessage request(invite);
  SIPParser::SIPMessage failed;
  request.CreateResponse(failed, NotAcceptableHereStatus);
  ReportDisconnected(failed);
  SIPParser::SIPMessage bye;
  if (CreateRequestWithinDialog(ByeIndex, bye)) SendRequest(bye);
}

void CallSession::EndForkedDialog(const SIPParser::SIPMessage &response) {
  bool first;
  {
    std::lock_guard lock(stateLock_);
    first = endedForks_.insert(response.GetToTag()).second;
  }
  // Every 2xx is acknowledged in its own dialog (RFC 3261 13.2.2.4), each
  // retransmission again; the call keeps the dialog of the first.
  const std::uint32_t cseq = response.GetCSeqNumber();
  SIPParser::SIPMessage ack;
  if (!CreateRequestInOtherDialog("ACK", cseq, response, ack)) return;
  WriteAck(ack);
  if (!first) return;
  LogDetail("CALL: Ending the dialog of a second answer to the INVITE");
  SIPParser::SIPMessage bye;
  if (CreateRequestInOtherDialog("BYE", cseq + 1, response, bye)) SendRequest(bye);
}

bool CallSession::SendAck(const SIPParser::SIPMessage &, const std::string &body) {
  SIPParser::SIPMessage ack;
  if (!CreateRequestWithinDialog(AckIndex, ack)) return false;
  if (!body.empty()) ack.SetSDP(body);
  return WriteAck(ack);
}

bool CallSession::WriteAck(SIPParser::SIPMessage &ack) {
  ack.SetMaxForwards(DefaultMaxForwards);
  const SIPParser::SIPMessage invite = sentInvite_.Get();
  const std::string address = invite.GetInterfaceAddress();
  if (!address.empty()) ack.SetInterfaceAddress(address);
  if (invite.GetInterfacePort() != 0) ack.SetInterfacePort(invite.GetInterfacePort());
  ack.SetUACoreName(GetManager().GetName());
  return GetManager().GetUserAgent().TransportWrite(ack);
}

void CallSession::OnInviteRedirected(const SIPParser::SIPMessage &response) {
  SignalCancelWait();
  if (GetState() == Cancelling) {
    SetState(Ended);
    ReportDisconnected(response);
    return;
  }
  if (calls_.OnRedirect(*this, response) && OnRedirect(response)) return;
  SetEnd(EvInvite3xx, response.GetStatusCode());
  SetState(Ended);
  ReportDisconnected(response);
}

bool CallSession::OnRedirect(const SIPParser::SIPMessage &response) {
  plat::Lock lock(redirectLock_);
  SIPParser::ContactList contacts;
  if (response.GetContactSize() == 0 || !response.GetContactList(contacts)) {
    // Nothing new to try; Contacts of an earlier 3xx still queued are tried
    // next, else the call ends.
    return redirecting_ && RedirectToNextContact();
  }
  SetState(Redirected);
  redirecting_ = true;
  for (std::size_t i = 0; i < contacts.GetSize(); ++i) {
    const SIPParser::Contact *line = contacts.GetAt(i);
    SIPParser::ContactURI entry;
    for (std::size_t e = 0; line != nullptr && line->GetContactURI(entry, e); ++e)
      redirectQueue_.push_back(entry.GetURI());
  }
  return RedirectToNextContact();
}

bool CallSession::RedirectToNextContact() {
  plat::Lock lock(redirectLock_);
  if (!redirecting_ || redirectQueue_.empty() || redirectCount_ >= MaxRedirects) return false;
  ++redirectCount_;
  SIPParser::SIPURI uri = redirectQueue_.front();
  redirectQueue_.pop_front();
  if (IsNumericHost(uri.GetHost()) && uri.GetPort().empty()) uri.SetPort(DefaultPort);
  // Built from the first INVITE, which carries no credentials: an answer
  // made for one host never travels on to the next.
  SIPParser::SIPMessage invite = GetOpeningRequest();
  SIPParser::RequestLine line;
  invite.GetRequestLine(line);
  line.SetRequestURI(uri);
  invite.SetRequestLine(line);
  const std::string tag = SIPParser::GenerateCompactGUID();
  invite.SetFromTag(tag);
  {
    std::lock_guard lock(stateLock_);
    ownTag_ = tag;
  }
  SetCSeqNumber(invite, sentInvite_.Get().GetCSeqNumber() + 1);
  NewTopViaBranch(invite);
  invite.ClearInternalHeaders();
  ApplyOutboundProxy(invite);
  {
    // An attempt at a host not answered yet may be challenged again; a host
    // that had its answer gets no other.
    plat::Lock auth(authLock_);
    credentialsTried_ = answeredHops_.count(HopOf(uri)) > 0;
  }
  LogDetail("CALL: Following a redirection");
  return SendInviteMessage(invite);
}

bool CallSession::OnInviteRejected(const SIPParser::SIPMessage &response) {
  const std::uint16_t code = response.GetStatusCode();
  if ((code == UnauthorizedStatus || code == ProxyAuthStatus) && GetState() != Cancelling &&
      SendInviteProxyAuthorization(response))
    return true;
  SignalCancelWait();
  EndIfUnconnected();
  ReportDisconnected(response);
  return false;
}

bool CallSession::SendInviteProxyAuthorization(const SIPParser::SIPMessage &response) {
  if (response.GetStatusCode() == UnauthorizedStatus) return SendInviteAuthorization(response);
  return SendInviteDigest(response, true);
}

bool CallSession::SendInviteAuthorization(const SIPParser::SIPMessage &response) {
  return SendInviteDigest(response, false);
}

bool CallSession::ChallengeBelongsToAccount(const SIPParser::SIPMessage &response, bool proxy) const {
  plat::Address source;
  const std::uint16_t sourcePort = static_cast<std::uint16_t>(plat::AsUnsigned(response.GetInternalHeader("RCVPORT")));
  if (plat::Address::Parse(response.GetInternalHeader("RCVADDR"), source)) {
    for (const auto &[address, port] : trustedSources_)
      if (address == source && port == sourcePort) return true;
  }
  SIPParser::SIPHeaderD challenge;
  std::string realm;
  if (accountRealm_.empty() || !GetDigestChallenge(response, proxy, challenge) ||
      !challenge.GetParameter("realm", realm))
    return false;
  return Unquoted(realm) == accountRealm_;
}

bool CallSession::SendInviteDigest(const SIPParser::SIPMessage &response, bool proxy) {
  plat::Lock lock(authLock_);
  if (credentialsTried_) return false;
  SIPParser::SIPMessage invite = sentInvite_.Get();
  SIPParser::RequestLine line;
  invite.GetRequestLine(line);
  const std::string hop = HopOf(line.GetRequestURI());
  // The proxy's own credentials when it has them, else the account's.
  const Profiles::ProfileRegister &outbound = GetProfile().GetProxy();
  std::string user = outbound.GetAuthUser();
  if (user.empty() && proxy) user = outbound.GetUser();
  std::string password = outbound.GetPassword();
  const bool accountCredentials = user.empty();
  if (accountCredentials) {
    const Profiles::ProfileRegister &account = GetProfile().GetRegistration();
    user = account.GetAuthUser();
    if (user.empty()) user = account.GetUser();
    password = account.GetPassword();
  }
  if (user.empty()) return false;
  // The account's password answers its own service only, and after a
  // redirect elsewhere no challenge is answered unless it is the service's.
  if ((accountCredentials || hop != firstHop_) && !ChallengeBelongsToAccount(response, proxy)) {
    LogDetail("CALL: A challenge from outside the account's service is not answered");
    return false;
  }
  invite.ClearInternalHeaders();
  SetCSeqNumber(invite, invite.GetCSeqNumber() + 1);
  if (!SetDigestAnswer(response, proxy, user, password, invite)) return false;
  NewTopViaBranch(invite);
  // The same hop as the attempt it repeats.
  const SIPParser::SIPMessage previous = sentInvite_.Get();
  for (const char *name : {"SENDADDR", "SENDPORT", "SENDPROTO"}) {
    const std::string value = previous.GetInternalHeader(name);
    if (!value.empty()) invite.SetInternalHeader(name, value);
  }
  credentialsTried_ = true;
  answeredHops_.insert(hop);
  LogDetail("CALL: Sending an authenticated INVITE");
  return SendInviteMessage(invite);
}

void CallSession::OnInviteFailed(const SIPParser::SIPMessage &response) {
  SignalCancelWait();
  ReportDisconnected(response);
}

// --- ending ---------------------------------------------------------------------------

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

bool CallSession::SendCancel() {
  SessionRef self = CreateGCReference("SendCancel");
  if (GetRole() != ClientRole) return false;
  bool pending = false;
  {
    std::unique_lock lock(stateLock_);
    if (state_ == Connected) {
      lock.unlock();
      return EndCall();
    }
    if (resolving_) {
      // Its INVITE has not gone yet and now never will.
      state_ = Ended;
      return false;
    }
    if (state_ > Connected || state_ == Cancelling || inviteProgress_ == NothingSent) return false;
    if (inviteProgress_ == FinalReceived) {
      // A 2xx is being taken in: too late for a CANCEL, so the call ends
      // with BYE once the 2xx is acknowledged.
      hangUpPending_ = true;
      return true;
    }
    state_ = Cancelling;
    finalArrived_ = false;
    // No CANCEL may precede a provisional response (RFC 3261 9.1): it goes
    // when one arrives, and a 2xx arriving instead is ended with BYE.
    pending = !provisionalSeen_;
    cancelPending_ = pending;
  }
  if (!pending) {
    LogDetail("CALL: Sending CANCEL");
    if (!GetManager().GetUserAgent().GetStack().SendCancel(sentInvite_.Get())) return false;
  }
  // The wait holds no lock: the "Call" thread that signals needs them.
  std::unique_lock lock(stateLock_);
  provisionalSeen_ = false;
  return cancelDone_.wait_for(lock, CancelWait, [this] { return finalArrived_; });
}

// --- time-outs -------------------------------------------------------------------------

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

// --- answering -------------------------------------------------------------------------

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
    if (endKind_ != EvCancelReceived) {
      endKind_ = EvAnswer3xxSent + std::clamp(code / 100 - 3, 0, 3);
      endStatus_ = code;
    }
    if (state_ < Connected) state_ = Ended;
  }
  LogDetail("CALL: INVITE refused with " + std::to_string(code));
  Destroy();
}

bool CallSession::SendResponseWith(const SIPParser::SIPMessage &request, std::uint16_t code, const std::string &name,
                                   const std::string &value) {
  SIPParser::SIPMessage response;
  return BuildResponse(request, code, response) && SendRequest(WithHeaderLine(response, name, value));
}

void CallSession::IST_OnReceivedInvite(const SIPParser::SIPMessage &invite) {
  plat::Lock lock(answerLock_);
  // Within a call that is up (transferring included), and whenever it names
  // a dialog, an INVITE is a re-INVITE and never a new call.
  const std::int32_t state = GetState();
  if (state == Connected || state == Transferring || !invite.GetToTag().empty()) {
    OnReceivedReinvite(invite);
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
    code = BadRequestStatus;
  } else if (HasOtherBody(invite)) {
    fault = ": INVITE with a body other than SDP refused";
    code = UnsupportedMediaStatus;
  } else if (invite.HasSDP() && !IsReadableSDP(invite.GetBody())) {
    fault = ": INVITE with an unreadable SDP body refused";
    code = NotAcceptableHereStatus;
  }
  if (fault != nullptr) {
    if (Warning != nullptr) Warning->Log(__FILE__, __LINE__, std::string(LogLabel) + fault);
    EndRefused(code);
    if (code == UnsupportedMediaStatus)
      SendResponseWith(invite, code, AcceptHeader, SDPContentType);
    else
      SendResponse(invite, code);
    return;
  }
  if (!calls_.OnIncomingCall(invite, *this)) {
    RefuseCall(invite, NotFoundStatus);
    return;
  }
  if (invite.HasSDP() && !calls_.OnReceivedSDP(invite, *this)) {
    RefuseCall(invite, UnsupportedMediaStatus);
    PLAT_TRACE(1, "CallSession::IST_OnReceivedInvite Rejecting Media");
    return;
  }
  if (!calls_.OnIncomingConnection(invite, *this)) {
    RefuseCall(invite, NotFoundStatus);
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
  EnqueueSessionEvent(new SIPSessionEvent(*this, EvAnswerCall + static_cast<std::int32_t>(type), invite));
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
      return RefuseCall(invite, ForbiddenStatus);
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
  if (!BuildResponse(request, OkStatus, response)) return false;
  const bool invite = request.IsInvite();
  if (invite) {
    if (request.HasSDP()) {
      if (!calls_.OnCreateSDPAnswer(request, response, *this)) {
        RefuseCall(request, UnsupportedMediaStatus);
        return false;
      }
    } else if (!calls_.OnCreateSDPOffer(response, *this)) {
      PLAT_TRACE(1, "CallSession::SendConnect Rejecting Media");
      RefuseCall(request, UnsupportedMediaStatus);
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
      if (state != Connected && state != Transferring) EndRefused(IntervalTooBriefStatus);
      return false;
    }
    calls_.AddOkRetransmission(GetSessionId(), response);
  }
  const bool sent = SendRequest(response);
  if (sent && invite) OnCallConnected();
  return sent;
}

bool CallSession::SendAlerting(const SIPParser::SIPMessage &invite) { return SendResponse(invite, RingingStatus); }

bool CallSession::SendCallQueued(const SIPParser::SIPMessage &invite) { return SendResponse(invite, QueuedStatus); }

bool CallSession::SendProgress(const SIPParser::SIPMessage &invite) {
  PLAT_ASSERT(invite.IsInvite(), "183 answers an INVITE");
  SIPParser::SIPMessage response;
  if (!BuildResponse(invite, ProgressStatus, response)) return false;
  if (invite.HasSDP() && !calls_.OnCreateSDPAnswer(invite, response, *this)) {
    PLAT_TRACE(1, "CallSession::SendProgress Rejecting Media");
    RefuseCall(invite, UnsupportedMediaStatus);
    return false;
  }
  return SendRequest(response);
}

bool CallSession::Redirect(const SIPParser::SIPMessage &invite, bool proxy) {
  SIPParser::ContactList contacts;
  if (!calls_.OnGetRedirectContacts(contacts, *this, proxy) || contacts.GetSize() == 0) {
    EndRefused(ForbiddenStatus);
    SendResponse(invite, ForbiddenStatus);
    return false;
  }
  SIPParser::SIPMessage response;
  if (!BuildResponse(invite, UseProxyStatus, response)) return false;
  response.SetContactList(contacts);
  // The call goes elsewhere: nothing of it stays here.
  SetEnd(EvAnswer3xxSent, UseProxyStatus);
  Destroy();
  return SendRequest(response);
}

bool CallSession::SendUARedirect(const SIPParser::SIPMessage &invite) { return Redirect(invite, false); }

bool CallSession::SendProxyRedirect(const SIPParser::SIPMessage &invite) { return Redirect(invite, true); }

void CallSession::OnReceivedReinvite(const SIPParser::SIPMessage &invite) {
  if (invite.GetCSeqNumber() <= receivedInvite_.Get().GetCSeqNumber()) return;
  const std::int32_t state = GetState();
  if (state == Ended) {
    // The dialog is over.
    SendResponse(invite, NoDialogStatus);
    return;
  }
  if (state != Connected && state != Transferring) {
    // A second INVITE while the first is still unanswered (RFC 3261 14.2):
    // the call is not answered by it.
    SendResponseWith(invite, ServerErrorStatus, RetryAfterHeader, std::to_string(RetryAfterValue()));
    return;
  }
  OnReinvite(invite);
}

bool CallSession::OnReinvite(const SIPParser::SIPMessage &invite) {
  plat::Lock lock(answerLock_);
  if (!calls_.OnIncomingReinvite(invite, *this)) {
    Refuse(invite, NotFoundStatus);
    return false;
  }
  receivedInvite_.Set(invite);
  if (invite.HasSDP() && (!IsReadableSDP(invite.GetBody()) || !calls_.OnReceivedSDP(invite, *this))) {
    Refuse(invite, NotAcceptableHereStatus);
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
    SendResponse(cancel, NoDialogStatus);
    return;
  }
  SetEnd(EvCancelReceived, 0);
  SendResponse(cancel, OkStatus);
  if (GetState() > Cancelling) return;
  SetRejectCode(TerminatedStatus);
  {
    plat::Lock lock(answerLock_);
    const SIPParser::SIPMessage invite = receivedInvite_.Get();
    if (invite.IsInvite()) Refuse(invite, ForbiddenStatus);
  }
  SetState(Ended);
  ReportDisconnected(cancel);
}

void CallSession::OnByeReceived(const SIPParser::SIPMessage &bye) {
  ReportDisconnected(bye);
  SendResponse(bye, OkStatus);
}

void CallSession::OnByeSent(const SIPParser::SIPMessage &bye) {
  // The BYE of a forked dialog ends that dialog, not the call.
  if (bye.GetToTag() != GetDialogId().GetRemoteTag()) return;
  SetEnd(EvByeSent, 0);
  ReportDisconnected(bye);
}

void CallSession::OnAcceptRequest(const SIPParser::SIPMessage &request) { SendResponse(request, OkStatus); }

// --- session timers --------------------------------------------------------------------

bool CallSession::NegotiateSessionTimer(const SIPParser::SIPMessage &request, SIPParser::SIPMessage &response) {
  SIPParser::SessionExpires asked;
  const bool has = request.GetSessionExpires(asked);
  std::int64_t seconds = has ? asked.AsInt64() : SessionTimerMaximum.count();
  if (seconds < SessionTimerMinimum.count()) {
    SIPParser::SIPMessage tooBrief;
    if (BuildResponse(request, IntervalTooBriefStatus, tooBrief)) {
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
    SendResponseWith(update, UnsupportedMediaStatus, AcceptHeader, SDPContentType);
    return;
  }
  if (update.HasSDP() && !IsReadableSDP(update.GetBody())) {
    SendResponse(update, NotAcceptableHereStatus);
    return;
  }
  SIPParser::SIPMessage ok;
  if (!BuildResponse(update, OkStatus, ok)) return;
  if (sessionTimerEnabled_ && update.IsSupportedOption(TimerOption) && !NegotiateSessionTimer(update, ok)) return;
  SendRequest(ok);
}

// --- DTMF ------------------------------------------------------------------------------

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
    SendResponseWith(info, UnsupportedMediaStatus, AcceptHeader, DTMFContentType);
    return;
  }
  SendResponse(info, OkStatus);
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

// --- REFER -----------------------------------------------------------------------------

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
  if (GetState() == Transferring && response.GetCSeqMethod() == "REFER") calls_.OnTransferAccepted(*this);
}

void CallSession::OnRequestRejected(const SIPParser::SIPMessage &response) {
  if (GetState() == Transferring && response.GetCSeqMethod() == "REFER") calls_.OnTransferRejected(*this, response);
}

void CallSession::OnNotifyReceived(const SIPParser::SIPMessage &notify) {
  SendResponse(notify, OkStatus);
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
    SendResponse(refer, NotAcceptableStatus);
    return;
  }
  SendResponse(refer, AcceptedStatus);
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
  if (BuildResponse(refer, UnavailableStatus, failed)) SendReferNotify(refer, failed);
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
