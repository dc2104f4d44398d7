// The registrar side of a registration session: a REGISTER from elsewhere
// is challenged, its digest answer checked, and the binding granted with
// an expiry timer.
#include "md5/MD5.h"
#include "parser/Methods.h"
#include "parser/StatusCodes.h"
#include "uacore/DigestText.h"
#include "platform/Strings.h"
#include "uacore/LogText.h"
#include "uacore/RegisterSession.h"
#include "uacore/RegisterSessionManager.h"

#include <algorithm>
#include <cctype>

namespace UACORE {

namespace {

namespace Status = SIPParser::Status;

const char *const DigestScheme = "Digest";
const char *const RegisterLabel = "REGISTER";
const char *const SubscriptionLabel = "RFC3680";
const char *const RegistrationEvent = "reg";
// Sent as the Supported header of every 200 for a granted binding.
const char *const SupportedOptions = "reg, timer";
// Reason phrase of the 500 sent when OnUpdateRegistration returns false.
const char *const DatabaseErrorReason = "Internal Database Error";
// Used when neither an Expires header nor a Contact expires parameter is given. With
// ExpiryPerMille, 3600 s arms a 3,960,000 ms timer and keeps the database row for 3960 s.
constexpr std::int64_t DefaultGrantedExpires = 3600;
// Tenths of the granted expiry after which the binding lapses.
constexpr std::int64_t ExpiryPerMille = 1100;


// Compares two digests without stopping at the first difference.
bool SameDigest(const std::string &a, const std::string &b) {
  // Different lengths return at once. Otherwise every character is compared case-insensitively, so
  // "ab12" equals "AB12", and the XORs accumulate instead of returning at the first mismatch.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(a[i])) ^
                                       std::tolower(static_cast<unsigned char>(b[i])));
  return diff == 0;
}

}  // namespace

RegisterSession::RegisterSession(RegisterSessionManager &manager, const SIPParser::SIPMessage &request,
                                 const std::string &sessionId)
    : SIPSession(manager, request, sessionId) {
  // The label only affects logging.
  subscription_ = request.IsSubscribe();
  SetLogLabel(subscription_ ? SubscriptionLabel : RegisterLabel);
  // Registered now, but armed only when a binding is granted in SetExpireFromRequest.
  AddTimer(timer_);
  // Good for nothing until a challenge issues it.
  nonce_ = MD5::Nonce().AsString();
}

bool RegisterSession::IsFirstRequest() const {
  // stateLock_ guards every piece of per-session state read or written by these accessors and by
  // the digest and binding steps below.
  plat::Lock lock(stateLock_);
  return firstRequest_;
}

std::int32_t RegisterSession::GetExpireInterval() const {
  plat::Lock lock(stateLock_);
  return expireInterval_;
}

bool RegisterSession::IsBound() const {
  plat::Lock lock(stateLock_);
  return bound_;
}

std::string RegisterSession::GetNonce() const {
  plat::Lock lock(stateLock_);
  return nonce_;
}

void RegisterSession::ArmPendingLifetime() {
  // Only sessions holding no binding self-destruct after PendingLifetime. A bound session lives by
  // its expiry timer, and StoreBinding stops this timer.
  if (!IsBound()) StartSelfDestructTimer(PendingLifetime);
}

void RegisterSession::Refuse(const SIPParser::SIPMessage &request, std::uint16_t code, const std::string &reason) {
  SIPParser::SIPMessage req(request);
  SIPParser::SIPMessage response;
  // If no response can be built, nothing is sent and the rejection hook is not called.
  if (!req.CreateResponse(response, code, reason)) return;
  SendRequest(response);
  LogDetail(std::string(RegisterLabel) + ": Request REJECTED with " + std::to_string(code));
  // The hook receives the response sent, not the request.
  RegisterManager().OnRegistrationRejected(*this, response);
}

// --- arrival ------------------------------------------------------------------------

void RegisterSession::OnServerRequest(const SIPParser::SIPMessage &request) {
  std::int32_t kind;
  if (request.IsSubscribe() || request.IsNotify()) {
    std::string event;
    if (!request.GetHeaderValue("Event", event)) {
      SendAcceptByRejection(request, Status::BadRequest, std::string(), std::string());
      return;
    }
    // The Event value is trimmed and lowercased, so " Reg " matches. A value carrying parameters,
    // such as "reg;id=1", does not match.
    if (plat::ToLower(plat::Trim(event)) != RegistrationEvent) {
      SendAcceptByRejection(request, Status::BadEvent, std::string(), std::string());
      return;
    }
    if (request.IsNotify())
      kind = NotifyEvent;
    else if (request.IsUnsubscribe())
      kind = UnsubscribeEvent;
    else
      kind = IsFirstRequest() ? NewSubscribeEvent : SubscribeEvent;
  } else if (request.IsRegister()) {
    if (request.IsUnregister())
      kind = UnregisterEvent;
    else
      kind = IsFirstRequest() ? NewRegisterEvent : RegisterEvent;
  } else {
    return;
  }
  // Work is deferred to the session's event queue and handled in OnServerSessionEvent, not on the
  // arrival thread.
  EnqueueSessionEvent(new SIPSessionEvent(*this, kind, request));
}

void RegisterSession::OnServerSessionEvent(std::int32_t kind, SIPParser::SIPMessage &message) {
  // Keeps the session reachable through handlers that may Destroy it.
  SessionRef self = CreateGCReference("RegisterSession::OnSessionEvent");
  if (IsDestroyed()) return;
  switch (kind) {
    case NewRegisterEvent:
      OnNewRegistration(message);
      break;
    case RegisterEvent:
      // A failed check ends a session that holds nothing; a binding stays
      // whatever a request that could not prove itself asked.
      if (!OnHandleRequest(message) && !IsBound()) Destroy();
      break;
    case ExpiryEvent:
      // An empty message makes OnUnregistration send no response.
      OnUnregistration(SIPParser::SIPMessage());
      Destroy();
      break;
    case UnregisterEvent:
      OnUnregisterRequest(message);
      break;
    case NewSubscribeEvent:
      OnRFC3680NewSubscription(message);
      break;
    case SubscribeEvent:
      OnRFC3680SubscriptionRequest(message);
      break;
    case SubscriptionExpireEvent:
      OnRFC3680SubscriptionExpire();
      break;
    case UnsubscribeEvent:
      OnRFC3680Unsubscribe(message);
      break;
    case NotifyEvent:
      OnRFC3680Notification(message);
      break;
    default:
      break;
  }
}

// --- REGISTER -------------------------------------------------------------------------

std::int32_t RegisterSession::AcceptRegistrationResponse(const SIPParser::SIPMessage &request) {
  return RegisterManager().OnAcceptRegistration(*this, request);
}

bool RegisterSession::OnNewRegistration(const SIPParser::SIPMessage &request) {
  {
    plat::Lock lock(stateLock_);
    // Cleared first, so any later REGISTER on this session is classified as a refresh.
    firstRequest_ = false;
  }
  switch (AcceptRegistrationResponse(request)) {
    case Accept:
      if (SendAcceptRegistration(request)) return true;
      // Refused all the same (nothing to grant): a session holding no
      // binding leaves no pending registration behind.
      if (!IsBound()) Destroy();
      return false;
    case Challenge:
      // The session stays open for the digest answer; the challenge arms its pending lifetime.
      SendAcceptByChallenge(request);
      return true;
    default:
      Refuse(request, Status::Forbidden);
      // A refused session holding no binding lingers until PendingLifetime rather than ending at
      // once.
      ArmPendingLifetime();
      return false;
  }
}

bool RegisterSession::SendAcceptByChallenge(const SIPParser::SIPMessage &request, bool stale) {
  std::string nonce;
  {
    plat::Lock lock(stateLock_);
    // Each challenge issues a fresh nonce, restarts its lifetime and clears its used flag. From
    // then on, only this nonce answers.
    nonce_ = MD5::Nonce().AsString();
    nonceIssued_ = std::chrono::steady_clock::now();
    nonceUsed_ = false;
    nonce = nonce_;
  }
  SIPParser::SIPHeaderD challenge;
  challenge.SetScheme(DigestScheme);
  // The realm is the host of the session URI, the same value CheckDigest requires in the answer.
  challenge.AddParameter("realm", Quoted(GetSessionURI().GetHost()));
  challenge.AddParameter("nonce", Quoted(nonce));
  // The opaque value is random each time and is never checked.
  challenge.AddParameter("opaque", Quoted(MD5::Nonce().AsString()));
  // stale=TRUE tells the client its credentials were fine and it can retry with the new nonce.
  if (stale) challenge.AddParameter("stale", "TRUE");
  challenge.AddParameter("algorithm", "MD5");
  SIPParser::WWWAuthenticate header;
  header.Assign(challenge);
  header.SetName(SIPParser::WWWAuthenticate::kName);

  SIPParser::SIPMessage req(request);
  SIPParser::SIPMessage response;
  // When no response can be built, returns false before anything is armed or sent.
  if (!req.CreateResponse(response, Status::Unauthorized)) return false;
  response.SetWWWAuthenticate(header);
  ArmPendingLifetime();
  LogDetail(std::string(RegisterLabel) + ": Challenging registration");
  return SendRequest(response);
}

std::uint16_t RegisterSession::CheckDigest(const SIPParser::SIPMessage &request, std::string &reason) {
  reason.clear();
  SIPParser::Authorization authorization;
  // A missing or non-Digest Authorization gets 403.
  if (!request.GetAuthorization(authorization) || !plat::EqualNoCase(authorization.GetScheme(), DigestScheme))
    return Status::Forbidden;
  std::string username, realm, uri, nonce, response;
  const std::pair<const char *, std::string *> wanted[] = {
      {"username", &username}, {"realm", &realm}, {"uri", &uri}, {"nonce", &nonce}, {"response", &response}};
  // Any of the five parameters missing gets 400; each value is stripped of its quotes.
  for (const auto &[name, value] : wanted) {
    if (!authorization.GetParameter(name, *value)) return Status::BadRequest;
    *value = Unquoted(*value);
  }
  // The user who answers must own the address-of-record the request binds,
  // in the realm this session challenged for.
  const SIPParser::SIPURI to = request.GetToURI();
  if (!plat::EqualNoCase(realm, GetSessionURI().GetHost()) || to.GetUser() != username ||
      !plat::EqualNoCase(to.GetHost(), realm)) {
    LogDetail(std::string(RegisterLabel) + ": Credentials of another address-of-record refused");
    return Status::Forbidden;
  }
  std::string issued;
  {
    // A nonce answers once, within its lifetime; another session's nonce
    // never answers here.
    plat::Lock lock(stateLock_);
    // A nonce this session did not issue gets 403 and leaves the flag unset.
    if (nonce != nonce_) return Status::Forbidden;
    // The nonce is marked used even when the answer turns out to be stale. A second answer with
    // the same nonce gets 401, which callers turn into a stale challenge.
    const bool fresh = !nonceUsed_ && std::chrono::steady_clock::now() - nonceIssued_ <= NonceLifetime;
    nonceUsed_ = true;
    if (!fresh) return Status::Unauthorized;
    issued = nonce_;
  }
  SIPParser::SIPURI addressOfRecord;
  addressOfRecord.SetUser(username);
  addressOfRecord.SetHost(realm);
  std::string ha1;
  // The string OnGetUserPassword fills is used directly as HA1 in the digest. A false result or an
  // empty value gets 500.
  if (!RegisterManager().OnGetUserPassword(addressOfRecord, ha1, *this) || ha1.empty()) return Status::ServerInternalError;
  MD5::A2Hash a2(SIPParser::Method::Register, uri);
  const std::string expected = MD5::DigestHex(ha1, issued, a2.AsString());
  {
    plat::Lock lock(stateLock_);
    // Stored before the comparison, so it is kept even when the digest does not match.
    expectedResponse_ = expected;
  }
  if (!SameDigest(expected, response)) return Status::Forbidden;
  if (!RegisterManager().OnUpdateRegistration(*this, addressOfRecord)) {
    reason = DatabaseErrorReason;
    return Status::ServerInternalError;
  }
  // 0 means granted. Callers send a stale challenge for 401 and refuse with any other code.
  return 0;
}

bool RegisterSession::OnHandleRequest(const SIPParser::SIPMessage &request) {
  std::string present;
  // A REGISTER without Authorization goes back through the accept decision as if it were the
  // first.
  if (!request.GetHeaderValue(SIPParser::Authorization::kName, present)) return OnNewRegistration(request);
  std::string reason;
  const std::uint16_t code = CheckDigest(request, reason);
  if (code == 0) return SendAcceptRegistration(request);
  if (code == Status::Unauthorized) return SendAcceptByChallenge(request, true);
  Refuse(request, code, reason);
  return false;
}

bool RegisterSession::SetExpireFromRequest(const SIPParser::SIPMessage &request) {
  timer_.Stop();
  std::int64_t seconds = DefaultGrantedExpires;
  SIPParser::Expires expires;
  // A blank Expires header counts as absent. With no Expires header and no Contact, the request
  // cannot be granted and is refused with 403.
  if (request.GetExpires(expires) && !plat::Trim(expires.GetValue()).empty()) {
    seconds = expires.AsInt64();
  } else {
    if (request.GetContactSize() == 0) return false;
    std::string parameter;
    if (request.GetTopContactURI().GetParameter("expires", parameter) && !plat::Trim(parameter).empty())
      seconds = plat::AsInteger(parameter);
  }
  // Expires 0 becomes 1 s; values above MaximumGrantedExpires are cut to it.
  seconds = std::clamp<std::int64_t>(seconds, 1, MaximumGrantedExpires);
  {
    plat::Lock lock(stateLock_);
    expireInterval_ = static_cast<std::int32_t>(seconds);
  }
  // The timer fires at 1.1 times the granted interval: 1800 s gives 1,980,000 ms, so a client
  // refreshing on time keeps its binding.
  ArmTimer(timer_, std::chrono::milliseconds(seconds * ExpiryPerMille), false, "OnRegistrationExpire",
           [](SIPSession &s) { static_cast<RegisterSession &>(s).OnRegistrationExpire(); });
  return true;
}

bool RegisterSession::SendAcceptRegistration(const SIPParser::SIPMessage &request) {
  if (!SetExpireFromRequest(request)) {
    Refuse(request, Status::Forbidden);
    return false;
  }
  const SIPParser::SIPURI previous = GetSessionURI();
  // A bound session re-registering under a new To releases its old address, and only while it
  // still holds it.
  if (IsBound() && RegistrationDatabase::MakeKey(previous) != RegistrationDatabase::MakeKey(request.GetToURI()))
    RegisterManager().TakeBinding(previous, this);
  SetSessionURI(request.GetToURI());
  // Stored before the 200 goes: a client that has its answer finds its
  // binding in place.
  StoreBinding(request);

  SIPParser::SIPMessage req(request);
  SIPParser::SIPMessage response;
  if (!req.CreateResponse(response, Status::Ok)) return false;
  // Echoes the clamped interval, which may differ from the one asked for.
  response.SetExpires(SIPParser::Expires(static_cast<std::int64_t>(GetExpireInterval())));
  SIPParser::ContactList contacts;
  if (request.GetContactList(contacts)) response.SetContactList(contacts);
  response.AppendSupported(SIPParser::Supported(std::string_view(SupportedOptions)));
  SendRequest(response);

  SIPParser::Via client;
  const std::size_t vias = request.GetViaSize();
  // The last Via is the one the client added; NAT keep-alives go to its received address and
  // rport, or its Via port when rport is 0.
  if (vias > 0 && request.GetViaAt(vias - 1, client) && client.IsBehindNAT()) {
    SIPParser::SIPURI target;
    target.SetHost(client.GetReceiveAddress());
    target.SetPort(std::to_string(client.GetRPort() != 0 ? client.GetRPort() : client.GetPort()));
    StartNATKeepAlive(target, NATKeepAliveInterval);
  }
  OnRegistrationAccepted(request);
  return true;
}

void RegisterSession::StoreBinding(const SIPParser::SIPMessage &request) {
  {
    plat::Lock lock(stateLock_);
    bound_ = true;
  }
  // From here the expiry timer, not the pending lifetime, ends the session.
  StopSelfDestructTimer();
  RegisterManager().FileBinding(*this);
  // A granted 3600 s gives 3600 * 1100 / 1000 = 3960 s for the stored row.
  const std::int64_t left = static_cast<std::int64_t>(GetExpireInterval()) * ExpiryPerMille / 1000;
  RegisterManager().GetRegistrationDatabase().AddRegistration(request.GetToURI(), request,
                                                              static_cast<std::int32_t>(left));
}

void RegisterSession::OnRegistrationAccepted(const SIPParser::SIPMessage &request) {
  LogDetail(std::string(RegisterLabel) + ": Binding granted");
  RegisterManager().OnRegistrationAccepted(*this, request);
}

// --- un-REGISTER and expiry --------------------------------------------------------------

void RegisterSession::OnUnregisterRequest(const SIPParser::SIPMessage &request) {
  {
    plat::Lock lock(stateLock_);
    firstRequest_ = false;
  }
  std::string present;
  // With credentials, the un-REGISTER is checked like a refresh; without them, the accept decision
  // below applies.
  if (request.GetHeaderValue(SIPParser::Authorization::kName, present)) {
    std::string reason;
    const std::uint16_t code = CheckDigest(request, reason);
    if (code == 0) {
      Unbind(request);
    } else if (code == Status::Unauthorized) {
      SendAcceptByChallenge(request, true);
    } else {
      Refuse(request, code, reason);
      // Here a refused unbound session ends at once, unlike the default branch below, which arms
      // the pending lifetime.
      if (!IsBound()) Destroy();
    }
    return;
  }
  switch (AcceptRegistrationResponse(request)) {
    case Accept:
      Unbind(request);
      break;
    case Challenge:
      SendAcceptByChallenge(request);
      break;
    default:
      Refuse(request, Status::Forbidden);
      ArmPendingLifetime();
      break;
  }
}

void RegisterSession::Unbind(const SIPParser::SIPMessage &request) {
  // With nullptr, the binding is taken whichever session holds it, so the holder may be another
  // session. That session is destroyed below.
  SessionRef holder = RegisterManager().TakeBinding(request.GetToURI(), nullptr);
  {
    plat::Lock lock(stateLock_);
    bound_ = false;
  }
  if (holder && holder.GetObject() != this) holder->Destroy();
  OnUnregistration(request);
}

void RegisterSession::OnUnregistration(const SIPParser::SIPMessage &message) {
  // Keeps the session reachable through the hook and the answer, up to the Destroy at the end.
  SessionRef self = CreateGCReference("RegisterSession::OnUnregistration");
  LogDetail(std::string(RegisterLabel) + ": Binding removed");
  RegisterManager().OnUnregistration(*this, message);
  // 200 goes only to an un-REGISTER request; expiry passes an empty message and gets no answer.
  if (message.IsRequest() && message.IsUnregister()) SendAcceptByOk(message, std::string(), "text/plain");
  Destroy();
}

// The timer callback only queues ExpiryEvent; the work runs later in OnServerSessionEvent.
void RegisterSession::OnRegistrationExpire() { EnqueueSessionEvent(new SIPSessionEvent(*this, ExpiryEvent)); }

// --- registration event package -------------------------------------------------------------

void RegisterSession::OnRFC3680NewSubscription(const SIPParser::SIPMessage &request) {
  {
    plat::Lock lock(stateLock_);
    // Cleared so a later SUBSCRIBE on this session is classified as a refresh.
    firstRequest_ = false;
  }
  RegisterManager().OnRFC3680NewSubscription(*this, request);
}

void RegisterSession::OnRFC3680SubscriptionRequest(const SIPParser::SIPMessage &request) {
  RegisterManager().OnRFC3680SubscriptionRequest(*this, request);
}

void RegisterSession::OnRFC3680SubscriptionExpire() { RegisterManager().OnRFC3680SubscriptionExpire(*this); }

void RegisterSession::OnRFC3680Unsubscribe(const SIPParser::SIPMessage &request) {
  // 200 is sent before the manager's hook runs.
  SendAcceptByRejection(request, Status::Ok, std::string(), std::string());
  RegisterManager().OnRFC3680Unsubscribe(*this, request);
}

void RegisterSession::OnRFC3680Notification(const SIPParser::SIPMessage &request) {
  // 200 is sent before the manager's hook runs.
  SendAcceptByRejection(request, Status::Ok, std::string(), std::string());
  RegisterManager().OnRFC3680Notification(*this, request);
}

}  // namespace UACORE
