// The client INVITE road of the call session: the INVITE this side sends
// and the responses to it (provisional, success, redirection, challenge,
// failure), and the CANCEL of an unanswered call.

#include "uacore/CallSession.h"

#include "parser/Identifiers.h"
#include "platform/Dns.h"
#include "platform/Strings.h"
#include "transport/SIPResolver.h"
#include "transport/SIPSrvRecord.h"
#include "transport/SIPTransport.h"
#include "transport/SIPTransportManager.h"
#include "uacore/CallSessionManager.h"
#include "uacore/CallSessionParts.h"
#include "uacore/DigestAnswer.h"
#include "uacore/LogText.h"

#include <memory>

namespace UACORE {

using namespace CallParts;

namespace {

bool IsNumericHost(const std::string &host) {
  plat::Address address;
  return plat::Address::Parse(host, address);
}

}  // namespace

// --- the INVITE ----------------------------------------------------------------------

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
  return plat::ToLower(uri.GetHost()) + ":" + (uri.GetPort().empty() ? std::to_string(DefaultPort) : uri.GetPort());
}

void CallSession::TrustChallengesFrom(const plat::Address &address, std::uint16_t port) {
  if (!address.IsValid()) return;
  plat::Lock lock(authLock_);
  trustedSources_.emplace_back(address, port == 0 ? DefaultPort : port);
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
  line.SetMethod(Method::Invite);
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
  via.SetParameter(SIPParser::Via::RPortParameter, "");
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
  invite.SetCSeq(SIPParser::CSeq(std::to_string(FirstInviteCSeq) + " " + Method::Invite));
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
  line.SetMethod(Method::Invite);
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
  invite.SetCSeq(SIPParser::CSeq(std::to_string(FirstInviteCSeq) + " " + Method::Invite));
  const bool named = records.GetRecord(0, "UDP") == nullptr;
  const std::string reason = !named               ? std::string(CannotSendReason)
                             : records.NoAnswer() ? std::string(NoAnswerReason) + LogSafe(next.GetHost())
                                                  : std::string(UnknownHostReason) + LogSafe(next.GetHost());
  SIPParser::SIPMessage failed;
  {
    std::lock_guard lock(stateLock_);
    state_ = Ended;
    endKind_ = CallEvent::Invite5xx;
    endStatus_ = Status::ServiceUnavailable;
  }
  SignalCancelWait();
  if (Info != nullptr) Info->Log(__FILE__, __LINE__, std::string(LogLabel) + ": " + reason);
  if (invite.CreateResponse(failed, Status::ServiceUnavailable, reason)) ReportDisconnected(failed);
}

// --- responses to the INVITE ---------------------------------------------------------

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
  if (code == Status::Ringing && !sdp)
    calls_.OnAlerting(*this, response);
  else if (code == Status::Ringing || code == Status::SessionProgress)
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
    AcknowledgeAnswerCopy(response);
    return;
  }
  const SIPParser::SIPMessage invite = sentInvite_.Get();
  // A 2xx that sets up no dialog this side could go on in: without a To tag
  // the far side named none, without a Contact there is no target for
  // anything within it. The call ends as failed, hung up or not.
  if (response.GetToTag().empty() || response.GetContactSize() == 0) {
    LogDetail("CALL: Answer to the INVITE without a dialog, ended");
    EndUnusableAnswer(invite, response, Status::BadGateway,
                      response.GetContactSize() == 0 ? NoContactReason : NoToTagReason);
    return;
  }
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
    // The call failed as an offer the far end could not use would have.
    LogDetail("CALL: Answer to the INVITE unusable, acknowledged and ended");
    EndUnusableAnswer(invite, response, Status::NotAcceptableHere);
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

void CallSession::EndUnusableAnswer(const SIPParser::SIPMessage &invite, const SIPParser::SIPMessage &response,
                                    std::uint16_t status, const std::string &reason) {
  // The far end has the call up: its 2xx is acknowledged in the 2xx's own
  // dialog and that dialog ended at once with BYE (RFC 3261 13.2.2.4), when
  // a Contact says where they go.
  const bool reachable = response.GetContactSize() > 0;
  if (reachable) {
    InitializeClientDialog(invite, response);
    SendAck(response, std::string());
  }
  SetEnd(status < 500 ? CallEvent::Invite4xx : CallEvent::Invite5xx, status);
  {
    std::lock_guard lock(stateLock_);
    hangUpPending_ = false;
    cancelPending_ = false;
    state_ = Ended;
  }
  // A hang-up waiting for the INVITE's outcome has it.
  SignalCancelWait();
  SIPParser::SIPMessage request(invite);
  SIPParser::SIPMessage failed;
  request.CreateResponse(failed, status, reason);
  ReportDisconnected(failed);
  SIPParser::SIPMessage bye;
  if (reachable && CreateRequestWithinDialog(ByeIndex, bye)) SendRequest(bye);
}

void CallSession::AcknowledgeAnswerCopy(const SIPParser::SIPMessage &response) {
  if (response.GetToTag() != GetDialogId().GetRemoteTag()) {
    EndForkedDialog(response);
    return;
  }
  // The call's own 2xx again: its ACK was lost, so the same ACK goes again,
  // whatever the call has sent since (a BYE has raised the dialog's CSeq).
  AckInItsDialog(response);
}

bool CallSession::AckInItsDialog(const SIPParser::SIPMessage &response) {
  // Every 2xx is acknowledged in its own dialog (RFC 3261 13.2.2.4), each
  // retransmission again.
  SIPParser::SIPMessage ack;
  if (!CreateRequestInOtherDialog(Method::Ack, response.GetCSeqNumber(), response, ack)) return false;
  WriteAck(ack);
  return true;
}

void CallSession::EndForkedDialog(const SIPParser::SIPMessage &response) {
  bool first;
  {
    std::lock_guard lock(stateLock_);
    first = endedForks_.insert(response.GetToTag()).second;
  }
  // The call keeps the dialog of the first 2xx.
  if (!AckInItsDialog(response) || !first) return;
  LogDetail("CALL: Ending the dialog of a second answer to the INVITE");
  SIPParser::SIPMessage bye;
  if (CreateRequestInOtherDialog(Method::Bye, response.GetCSeqNumber() + 1, response, bye)) SendRequest(bye);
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

// --- redirection ---------------------------------------------------------------------

void CallSession::OnInviteRedirected(const SIPParser::SIPMessage &response) {
  SignalCancelWait();
  if (GetState() == Cancelling) {
    SetState(Ended);
    ReportDisconnected(response);
    return;
  }
  if (calls_.OnRedirect(*this, response) && OnRedirect(response)) return;
  SetEnd(CallEvent::Invite3xx, response.GetStatusCode());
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
  if (IsNumericHost(uri.GetHost()) && uri.GetPort().empty()) uri.SetPort(std::to_string(DefaultPort));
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

// --- challenges and failures ---------------------------------------------------------

bool CallSession::OnInviteRejected(const SIPParser::SIPMessage &response) {
  const std::uint16_t code = response.GetStatusCode();
  if ((code == Status::Unauthorized || code == Status::ProxyAuthenticationRequired) && GetState() != Cancelling &&
      SendInviteProxyAuthorization(response))
    return true;
  SignalCancelWait();
  EndIfUnconnected();
  ReportDisconnected(response);
  return false;
}

bool CallSession::SendInviteProxyAuthorization(const SIPParser::SIPMessage &response) {
  if (response.GetStatusCode() == Status::Unauthorized) return SendInviteAuthorization(response);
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

// --- cancelling ----------------------------------------------------------------------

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

}  // namespace UACORE
