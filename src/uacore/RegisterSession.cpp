/*
 * Runs one REGISTER binding from the client side, with a server mode that passes requests and
 * events to separate handlers. The constructor builds the opening REGISTER and SendRegister sends
 * it. OnHandleResponse routes each final answer: a 2xx records the granted lifetime and arms the
 * refresh timer. Interval-too-brief is retried once with the registrar's minimum, digest
 * challenges are answered up to MaxChallenges times, and anything else fails. Every request sent
 * is stored as the last REGISTER, whose CSeq decides which answer counts and which later requests
 * build on; that state and the flags are shared under stateLock_.
 */
#include "uacore/RegisterSession.h"

#include "parser/Identifiers.h"
#include "parser/Methods.h"
#include "parser/ProtocolDefaults.h"
#include "parser/StatusCodes.h"
#include "platform/Strings.h"
#include "transport/SIPSrvRecord.h"
#include "transport/SIPTransport.h"
#include "uacore/DigestAnswer.h"
#include "uacore/RegisterSessionManager.h"

#include <algorithm>

namespace UACORE {

namespace {

namespace Status = SIPParser::Status;

const char *const LogLabel = "REGISTER";
// Indexed by the transport selector once it lies between UDP and TLS, in that order.
const char *const TransportNames[] = {"udp", "tcp", "tls"};
const char *const MinExpiresHeader = "Min-Expires";
// More digits than a lifetime in seconds needs.
constexpr std::size_t MaximumDigits = 10;

// A port text as a number, the default port when absent.
std::uint16_t PortOf(const std::string &text) {
  // Any value outside 1..65535, an absent port included, becomes the default port, so a URI
  // without a port matches one that spells the default out.
  const long port = plat::AsInteger(text);
  return port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : SIPParser::DefaultPort;
}

// Whether two contact URIs name the same binding: user, host and port.
bool SameContact(const SIPParser::SIPURI &a, const SIPParser::SIPURI &b) {
  // The user must match exactly, while the host is compared ignoring case.
  return a.GetUser() == b.GetUser() && plat::EqualNoCase(a.GetHost(), b.GetHost()) &&
         PortOf(a.GetPort()) == PortOf(b.GetPort());
}

}  // namespace

RegisterSession::RegisterSession(RegisterSessionManager &manager, const Profiles::ProfileUA &profile,
                                 const std::string &sessionId)
    : SIPSession(manager, sessionId, profile) {
  SetLogLabel(LogLabel);
  Profiles::ProfileRegister &registration = MutableProfile().GetRegistration();
  // A lifetime below MinimumExpires is replaced by DefaultExpires, not raised to the minimum.
  if (registration.GetExpires() < MinimumExpires) registration.SetExpires(DefaultExpires);
  AddTimer(timer_);
  SIPParser::SIPMessage opening;
  // A failed build is only remembered here; SendRegister turns it into a time-out report. The
  // Call-ID and session URI are taken from whatever the build reached.
  openingComplete_ = ConstructRegister(opening);
  SetOpeningRequest(opening);
  SetCallId(opening.GetCallIdText());
  SetSessionURI(opening.GetToURI());
}

// The timer is stopped so its refresh callback cannot run against a destroyed session.
RegisterSession::~RegisterSession() { timer_.Stop(); }

RegisterSessionManager &RegisterSession::RegisterManager() const {
  // This cast holds because every RegisterSession is constructed with a RegisterSessionManager.
  return static_cast<RegisterSessionManager &>(GetManager());
}

bool RegisterSession::ConstructRegister(SIPParser::SIPMessage &out) {
  const Profiles::ProfileUA &profile = GetProfile();
  const Profiles::ProfileRegister &registration = profile.GetRegistration();
  const Profiles::ProfileTransport &transport = profile.GetTransport();

  SIPParser::SIPURI requestURI(registration.GetServerURI());
  const std::int32_t selector = registration.GetTransport();
  // Only a selector from UDP to TLS adds a transport parameter and requires that transport to be
  // enabled; any other selector skips both.
  if (selector >= Profiles::ProfileRegister::UDP && selector <= Profiles::ProfileRegister::TLS) {
    requestURI.SetParameter("transport", TransportNames[selector]);
    const bool enabled = selector == Profiles::ProfileRegister::UDP   ? transport.IsUDPEnabled()
                         : selector == Profiles::ProfileRegister::TCP ? transport.IsTCPEnabled()
                                                                      : transport.IsTLSEnabled();
    if (!enabled) return false;
  }
  SIPParser::RequestLine line;
  line.SetMethod(SIPParser::Method::Register);
  line.SetRequestURI(requestURI);
  out.SetRequestLine(line);

  // The registration domain's host, else the registrar's host, names the address-of-record used in
  // both From and To.
  std::string domain = SIPParser::SIPURI(registration.GetDomain()).GetHost();
  if (domain.empty()) domain = requestURI.GetHost();

  SIPParser::SIPURI fromURI;
  fromURI.SetUser(profile.GetUser());
  fromURI.SetHost(domain);
  out.SetFrom(SIPParser::From(fromURI, profile.GetDisplayName(), SIPParser::GenerateCompactGUID()));
  out.SetTo(SIPParser::To(fromURI, registration.GetDisplayName()));
  out.SetCSeq(SIPParser::CSeq(std::string("1 ") + SIPParser::Method::Register));
  // Each build gets a fresh Call-ID; the constructor is the only caller.
  out.SetCallId(SIPParser::GenerateGUID());
  out.SetMaxForwards(DefaultMaxForwards);
  out.SetExpires(SIPParser::Expires(static_cast<std::int64_t>(registration.GetExpires())));
  out.SetContentLength(0);

  SIPTransports::SIPSrvRecord target(out);
  const SIPTransports::SIPSrvRecord::HostRecord *record = target.GetRecord(0, "UDP");
  SIPParser::Via via;
  // With no UDP host record toward the registrar, or no Via built for it, the REGISTER is
  // incomplete.
  if (record == nullptr || !GetManager().ConstructVia(record->address, via, SIPTransports::SIPTransport::UDP))
    return false;
  via.SetBranch(SIPParser::GenerateBranch());
  via.SetParameter(SIPParser::Via::RPortParameter, "");
  out.PushVia(via);

  // Contacts are added only when UDP is enabled, one per configured contact entry. Each is built
  // from the user, the Via address and a port, not from the entry itself. The port is the Via's
  // when the UDP listener is bound to any address, else the configured UDP port.
  if (transport.IsUDPEnabled()) {
    for (std::size_t i = 0; i < registration.GetContacts().size(); ++i) {
      SIPParser::SIPURI contactURI;
      contactURI.SetUser(profile.GetUser());
      contactURI.SetHost(via.GetAddress());
      const std::uint16_t port = transport.GetUDPAddress().IsAny() ? via.GetPort() : transport.GetUDPPort();
      contactURI.SetPort(std::to_string(port));
      contactURI.SetParameter("transport", "udp");
      SIPParser::Contact contact;
      contact.AppendURI(SIPParser::ContactURI(contactURI, profile.GetDisplayName()));
      out.AppendContact(contact);
    }
  }
  return true;
}

void RegisterSession::ApplyOutboundProxy(SIPParser::SIPMessage &message) const {
  const std::string &proxy = GetProfile().GetProxy().GetServerURI();
  if (!proxy.empty()) message.SetSendAddress(SIPParser::SIPURI(proxy));
}

bool RegisterSession::SendRegisterMessage(SIPParser::SIPMessage message) {
  {
    plat::Lock lock(stateLock_);
    // Recorded before sending, so an answer that arrives at once is already compared with this
    // request's CSeq.
    lastRegister_ = message;
  }
  return SendRequest(message);
}

bool RegisterSession::SendRegister() {
  // The reference keeps the session alive through ReportTimeout, which destroys it.
  SessionRef self = CreateGCReference("SendRegister");
  StopSelfDestructTimer();
  // Every call starts from the opening request with its CSeq of 1.
  SIPParser::SIPMessage request = GetOpeningRequest();
  request.ClearInternalHeaders();
  ApplyOutboundProxy(request);
  LogDetail("REGISTER: Starting Registration Process");
  // A REGISTER that could not be built (transport off, no listener toward
  // the registrar) or not be sent fails like one never answered: the user
  // hears of it.
  if (!openingComplete_ || !SendRegisterMessage(request)) {
    ReportTimeout();
    return false;
  }
  return true;
}

void RegisterSession::SendUnregister() {
  SessionRef self = CreateGCReference("SendUnregister");
  // The linger timer is armed before the registered check, so it runs even when nothing is sent.
  StartSelfDestructTimer(UnregisterLinger);
  SIPParser::SIPMessage request;
  {
    plat::Lock lock(stateLock_);
    // Flags change under the lock, so concurrent callers send at most one un-REGISTER; the last
    // REGISTER serves as its template.
    if (!registered_) return;
    registered_ = false;
    unregistering_ = true;
    request = lastRegister_;
  }
  // The refresh stops first so that no refresh REGISTER follows the un-REGISTER.
  StopRefresh();
  // One above the last CSeq, so OnHandleResponse ignores the answer to any REGISTER still in
  // flight.
  SetCSeqNumber(request, request.GetCSeqNumber() + 1);
  // Only this phone's own binding goes (its Contact with expires=0): the
  // user's other devices stay registered (RFC 3261 10.2.2).
  SIPParser::ContactList contacts;
  request.GetContactList(contacts);
  request.RemoveContacts();
  for (std::size_t i = 0; i < contacts.GetSize(); ++i) {
    const SIPParser::Contact *line = contacts.GetAt(i);
    SIPParser::ContactURI entry;
    // Wildcard lines are dropped; every URI on the other lines is re-added with expires=0.
    for (std::size_t e = 0; line != nullptr && !line->IsWildcard() && line->GetContactURI(entry, e); ++e) {
      entry.SetParameter("expires", "0");
      request.AppendContactURI(entry);
    }
  }
  request.SetExpires(SIPParser::Expires(static_cast<std::int64_t>(0)));
  SIPParser::Via via = request.PopTopVia();
  // A new branch makes this a new transaction rather than a retransmission.
  via.SetBranch(SIPParser::GenerateBranch());
  request.PushVia(via);
  request.ClearInternalHeaders();
  ApplyOutboundProxy(request);
  LogDetail("REGISTER: Sending UNREGISTER");
  SendRegisterMessage(request);
}

void RegisterSession::Cleanup() {
  // Stopped before the un-REGISTER, so a refresh cannot fire during teardown.
  timer_.Stop();
  if (IsRegistered()) SendUnregister();
  SIPSession::Cleanup();
}

void RegisterSession::OnDestroy() {
  if (IsServer()) {
    StopNATKeepAlive();
    RegisterManager().EndServerSession(*this);
    return;
  }
  // Client sessions are filed under the session URI, the To URI of the opening REGISTER.
  RegisterManager().RemoveRegisterSession(GetSessionURI().AsString(), *this);
}

void RegisterSession::OnIncomingSIPMessage(SIP::SIPMessageArrival &event) {
  SIPSession::OnIncomingSIPMessage(event);
  const SIPParser::SIPMessage &message = event.GetMessage();
  // The base handler sees every message first; server sessions then act only on requests, client
  // sessions only on responses.
  if (IsServer()) {
    if (message.IsRequest()) OnServerRequest(message);
    return;
  }
  if (!message.IsRequest()) OnHandleResponse(message);
}

void RegisterSession::OnSessionEvent(std::int32_t kind, SIPParser::SIPMessage &message) {
  // Client sessions ignore session events.
  if (IsServer()) OnServerSessionEvent(kind, message);
}

void RegisterSession::ReportTimeout() {
  {
    plat::Lock lock(stateLock_);
    registered_ = false;
  }
  // One report per session, whichever of the failures comes first.
  if (!timeoutReported_.exchange(true)) OnRegistrationTimeout();
  // Releases any IsUnregistering waiter before destroying the session.
  EndUnregistering();
  Destroy();
}

void RegisterSession::OnTimerExpire(SIP::SIPTimerExpire &) {
  // A registrar's binding ends by its own expiry timer, not with the
  // transactions of the requests that made it.
  if (IsServer()) return;
  // Held so the Destroy inside ReportTimeout cannot free the session mid-call.
  SessionRef self = CreateGCReference("RegisterSession::OnTimerExpire");
  ReportTimeout();
}

void RegisterSession::OnTransportFailure(std::int32_t) {
  // For a client session, a transport failure is treated like a transaction timeout.
  if (IsServer()) return;
  SessionRef self = CreateGCReference("RegisterSession::OnTransportFailure");
  ReportTimeout();
}

void RegisterSession::OnHandleResponse(const SIPParser::SIPMessage &response) {
  SessionRef self = CreateGCReference("OnHandleResponse");
  if (IsDestroyed()) return;
  const std::uint16_t code = response.GetStatusCode();
  // Provisional answers change nothing.
  if (code < 200) return;
  // The answer to a REGISTER that a later one (an un-REGISTER sent while a
  // refresh was under way) replaced: the later one's answer decides.
  if (response.GetCSeqNumber() < GetLastRegister().GetCSeqNumber()) {
    LogDetail("REGISTER: Answer to an earlier REGISTER ignored");
    return;
  }
  // A 2xx resets both the challenge count and the one-time interval retry, so a later refresh may
  // be challenged or hear interval-too-brief afresh.
  if (code < 300) {
    {
      plat::Lock lock(stateLock_);
      challengeCount_ = 0;
      intervalRetried_ = false;
    }
    OnSuccessful(response);
    return;
  }
  // Without a usable Min-Expires, interval-too-brief ends in OnFailure below.
  if (code == IntervalTooBriefStatus && RetryWithMinExpires(response)) return;
  if (code == Status::Unauthorized || code == Status::ProxyAuthenticationRequired) {
    std::int32_t count;
    {
      plat::Lock lock(stateLock_);
      count = ++challengeCount_;
    }
    // Counted across consecutive challenges: with MaxChallenges of 2, the third challenge in a row
    // is reported as a failure instead of being answered.
    if (count > MaxChallenges)
      OnFailure(response);
    else
      OnAuthenticate(response);
    return;
  }
  OnFailure(response);
}

std::int32_t RegisterSession::GrantedExpires(const SIPParser::SIPMessage &response,
                                             const SIPParser::SIPMessage &request) const {
  // The expires of the Contact in the 2xx that is ours counts first: a
  // registrar lists every binding of the address-of-record there, each
  // with its own lifetime.
  const SIPParser::SIPURI ours = request.GetTopContactURI().GetURI();
  SIPParser::ContactList contacts;
  // Skipped when the request carries no Contact host, as when UDP was disabled and no Contacts
  // were built.
  if (!ours.GetHost().empty() && response.GetContactList(contacts)) {
    for (std::size_t i = 0; i < contacts.GetSize(); ++i) {
      const SIPParser::Contact *line = contacts.GetAt(i);
      SIPParser::ContactURI entry;
      for (std::size_t e = 0; line != nullptr && line->GetContactURI(entry, e); ++e) {
        std::string expires;
        // The first matching entry with a non-blank expires wins, clamped to 0..LongestExpires:
        // expires=-5 gives 0, which arms no refresh.
        if (SameContact(entry.GetURI(), ours) && entry.GetParameter("expires", expires) &&
            !plat::Trim(expires).empty())
          return static_cast<std::int32_t>(std::clamp<long>(plat::AsInteger(expires), 0, LongestExpires));
      }
    }
  }
  // Next comes the response's Expires, then the one asked for, each clamped the same way; last is
  // the profile's lifetime, unclamped.
  SIPParser::Expires header;
  if (response.GetExpires(header) && !plat::Trim(header.GetValue()).empty())
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(header.AsInt64(), 0, LongestExpires));
  SIPParser::Expires asked;
  if (request.GetExpires(asked) && !plat::Trim(asked.GetValue()).empty())
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(asked.AsInt64(), 0, LongestExpires));
  return GetProfile().GetRegistration().GetExpires();
}

void RegisterSession::OnSuccessful(const SIPParser::SIPMessage &response) {
  const SIPParser::SIPMessage request = GetLastRegister();
  // The 2xx to an un-REGISTER reports unregistration and releases IsUnregistering waiters.
  if (request.IsUnregister()) {
    // The binding is gone: nothing is left to refresh.
    {
      plat::Lock lock(stateLock_);
      registered_ = false;
    }
    StopRefresh();
    LogDetail("REGISTER: UNREGISTRATION Accepted");
    RegisterManager().OnUnregistration(*this, request);
    EndUnregistering();
    return;
  }
  // Computed outside the lock; only the storing step below needs it.
  const std::int32_t granted = GrantedExpires(response, request);
  {
    // Decided under the state lock: an un-REGISTER sent meanwhile on the
    // caller's thread has replaced the REGISTER this 2xx answers.
    plat::Lock lock(stateLock_);
    if (lastRegister_.GetCSeqNumber() != request.GetCSeqNumber()) return;
    registered_ = true;
    grantedExpires_ = granted;
    ArmRefresh(granted);
  }
  LogDetail("REGISTER: Registration Accepted");
  RegisterManager().OnRegistrationAccepted(*this, request);
}

// Runs under the state lock (arming waits for nothing).
void RegisterSession::ArmRefresh(std::int32_t seconds) {
  // A lifetime of zero or less arms nothing and leaves a zero refresh interval.
  if (seconds <= 0) {
    refreshInterval_ = std::chrono::milliseconds(0);
    return;
  }
  // Milliseconds equal seconds times RefreshPerMille, that is RefreshPerMille thousandths of the
  // lifetime: with 500, 3600 s would refresh after 1,800,000 ms.
  const std::chrono::milliseconds interval(static_cast<std::int64_t>(seconds) * RefreshPerMille);
  // refreshInterval_ is set only when the timer was actually armed.
  if (ArmTimer(timer_, interval, false, "SendRegistrationRefresh",
               [](SIPSession &s) { static_cast<RegisterSession &>(s).SendRegistrationRefresh(); }))
    refreshInterval_ = interval;
}

void RegisterSession::StopRefresh() {
  // The timer is stopped outside the lock, and the interval then reads zero.
  timer_.Stop();
  plat::Lock lock(stateLock_);
  refreshInterval_ = std::chrono::milliseconds(0);
}

void RegisterSession::SendRegistrationRefresh() {
  SessionRef self = CreateGCReference("SendRegistrationRefresh");
  if (IsDestroyed()) return;
  std::uint32_t cseq;
  {
    plat::Lock lock(stateLock_);
    // Reads zero until the answer re-arms the refresh.
    refreshInterval_ = std::chrono::milliseconds(0);
    cseq = lastRegister_.GetCSeqNumber();
  }
  // Built from the opening request, not the last one, so digest headers of earlier attempts are
  // not carried; the CSeq continues one above the last REGISTER.
  SIPParser::SIPMessage refresh = GetOpeningRequest();
  refresh.ClearInternalHeaders();
  SetCSeqNumber(refresh, cseq + 1);
  NewTopViaBranch(refresh);
  ApplyOutboundProxy(refresh);
  // The answer re-arms the refresh; no answer ends in a time-out report.
  // Nothing else is sent meanwhile: one REGISTER at a time (RFC 3261 10.2).
  if (!SendRegisterMessage(refresh)) {
    // Without a refresh the binding lapses: the user must hear of it.
    ReportTimeout();
  }
}

bool RegisterSession::RetryWithMinExpires(const SIPParser::SIPMessage &response) {
  SessionRef self = CreateGCReference("RetryWithMinExpires");
  std::string text;
  // A missing header, or one that is not a plain number of at most MaximumDigits digits, declines
  // the retry; the digit limit keeps std::stoll in range.
  if (!response.GetHeaderValue(MinExpiresHeader, text)) return false;
  text = plat::Trim(text);
  if (text.empty() || text.size() > MaximumDigits || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  // Example: after asking for 60, a Min-Expires of 3600 is retried with 3600, provided it does not
  // exceed LongestExpires.
  const std::int64_t minimum = std::stoll(text);
  const SIPParser::SIPMessage last = GetLastRegister();
  SIPParser::Expires asked;
  // Only a longer lifetime than the one refused is worth asking for, and an
  // un-REGISTER is never turned into a registration.
  if (last.IsUnregister() || !last.GetExpires(asked) || minimum <= asked.AsInt64() || minimum > LongestExpires)
    return false;
  {
    plat::Lock lock(stateLock_);
    // One retry per success cycle: a second interval-too-brief before the next 2xx fails.
    if (intervalRetried_) return false;
    intervalRetried_ = true;
  }
  LogDetail("REGISTER: Interval too brief, asking for the registrar's minimum");
  const SIPParser::Expires longer(minimum);
  // The refreshes ask for the same from now on.
  SIPParser::SIPMessage opening = GetOpeningRequest();
  opening.SetExpires(longer);
  SetOpeningRequest(opening);
  // The retry copies the last REGISTER, keeping any digest headers it had, with the CSeq one
  // higher and a new branch.
  SIPParser::SIPMessage retry = last;
  SetCSeqNumber(retry, last.GetCSeqNumber() + 1);
  retry.SetExpires(longer);
  NewTopViaBranch(retry);
  retry.ClearInternalHeaders();
  ApplyOutboundProxy(retry);
  if (!SendRegisterMessage(retry)) ReportTimeout();
  return true;
}

void RegisterSession::OnAuthenticate(const SIPParser::SIPMessage &challenge) {
  SessionRef self = CreateGCReference("OnAuthenticate");
  LogDetail("REGISTER: Registration being authenticated");
  const SIPParser::SIPMessage last = GetLastRegister();
  SIPParser::SIPMessage request;
  // A proxy challenge is answered in its proxy form; any other challenge is answered in the
  // registrar form.
  const bool built = challenge.GetStatusCode() == Status::ProxyAuthenticationRequired ? ConstructAuthentication(last, challenge, request)
                                                      : ConstructAuthorization(last, challenge, request);
  // A challenge without a usable digest header ends as a rejection.
  if (!built) {
    OnFailure(challenge);
    return;
  }
  request.ClearInternalHeaders();
  ApplyOutboundProxy(request);
  SendRegisterMessage(request);
}

bool RegisterSession::ConstructAuthorization(const SIPParser::SIPMessage &lastRegister,
                                             const SIPParser::SIPMessage &challenge, SIPParser::SIPMessage &out) {
  return ConstructDigest(lastRegister, challenge, false, out);
}

bool RegisterSession::ConstructAuthentication(const SIPParser::SIPMessage &lastRegister,
                                              const SIPParser::SIPMessage &challenge, SIPParser::SIPMessage &out) {
  return ConstructDigest(lastRegister, challenge, true, out);
}

bool RegisterSession::ConstructDigest(const SIPParser::SIPMessage &lastRegister,
                                      const SIPParser::SIPMessage &challenge, bool proxy,
                                      SIPParser::SIPMessage &out) {
  SIPParser::SIPHeaderD authenticate;
  if (!GetDigestChallenge(challenge, proxy, authenticate)) return false;
  // A new From tag, a CSeq one higher and a new branch make a fresh transaction, answered with the
  // registration's auth user and password.
  out = lastRegister;
  out.SetFromTag(SIPParser::GenerateCompactGUID());
  SetCSeqNumber(out, lastRegister.GetCSeqNumber() + 1);
  const Profiles::ProfileRegister &registration = GetProfile().GetRegistration();
  SetDigestAnswer(challenge, proxy, registration.GetAuthUser(), registration.GetPassword(), out);
  NewTopViaBranch(out);
  return true;
}

void RegisterSession::OnFailure(const SIPParser::SIPMessage &response) {
  {
    plat::Lock lock(stateLock_);
    // A failure of any request, refresh or un-REGISTER alike, leaves the session unregistered with
    // no refresh.
    registered_ = false;
  }
  StopRefresh();
  OnRegistrationRejected(response);
  EndUnregistering();
}

// After the outcome is reported: whoever waits for the answer to the
// un-REGISTER has heard it once this is clear.
void RegisterSession::EndUnregistering() {
  plat::Lock lock(stateLock_);
  unregistering_ = false;
}

void RegisterSession::OnRegistrationRejected(const SIPParser::SIPMessage &response) {
  LogDetail("REGISTER: Registration REJECTED");
  RegisterManager().OnRegistrationRejected(*this, response);
}

void RegisterSession::OnRegistrationTimeout() { RegisterManager().OnRegistrationTimeout(*this); }

bool RegisterSession::IsRegistered() const {
  plat::Lock lock(stateLock_);
  return registered_;
}

bool RegisterSession::IsUnregistering() const {
  // A destroyed session never counts as unregistering, so waiters stop on destruction.
  if (IsDestroyed()) return false;
  plat::Lock lock(stateLock_);
  return unregistering_;
}

std::int32_t RegisterSession::GetChallengeCount() const {
  plat::Lock lock(stateLock_);
  return challengeCount_;
}

std::int32_t RegisterSession::GetGrantedExpires() const {
  plat::Lock lock(stateLock_);
  return grantedExpires_;
}

std::chrono::milliseconds RegisterSession::GetRefreshInterval() const {
  plat::Lock lock(stateLock_);
  return refreshInterval_;
}

SIPParser::SIPMessage RegisterSession::GetLastRegister() const {
  // Copied under the lock, because the send path and the answer path both touch it.
  plat::Lock lock(stateLock_);
  return lastRegister_;
}

}  // namespace UACORE
