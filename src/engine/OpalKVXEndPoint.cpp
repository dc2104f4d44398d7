/*
 * Implements the OPAL endpoint for SIP on top of an OpalKVXUserAgent that it owns. A SIP call
 * session is linked to an OpalKVXConnection through a token kept in the session's
 * ConnectionIdHeader internal header, and FindConnection resolves that token for every session
 * callback. OpalKVXCore forwards those callbacks, and each must pass the handler gate that
 * CloseHandlers shuts. Registration state is shared between the calling thread and the stack's
 * callbacks. SendRegister records the new session's Call-ID and may wait on registrationWait_,
 * which the accepted and rejected callbacks signal. The accepted callback also stores the
 * registrar address, port and realm that MakeCall copies through GetRegistrarTrust.
 */
#include "engine/OpalKVXEndPoint.h"

#include "LogText.h"
#include "engine/DummyOpalTransport.h"
#include "engine/OpalKVXConnection.h"
#include "engine/OpalKVXCore.h"
#include "engine/OpalKVXRegistrar.h"
#include "engine/OpalKVXUserAgent.h"
#include "media/OpalCall.h"
#include "media/OpalManager.h"
#include "media/OpalRFC2833.h"
#include "media/OpalTranscoder.h"
#include "parser/Headers.h"
#include "parser/Identifiers.h"
#include "parser/StartLine.h"
#include "platform/Strings.h"
#include "platform/Trace.h"
#include "sdp/SDPMediaFmt.h"
#include "stack/SIPStack.h"
#include "tools/GCObject.h"
#include "transport/SIPTransport.h"
#include "transport/SIPTransportManager.h"
#include "transport/SIPUDPTransport.h"
#include "uacore/CallSession.h"
#include "uacore/RegisterSession.h"
#include "engine/TraceStream.h"

#include <sstream>


namespace OPAL {

namespace {
constexpr const char *RegisterIdPrefix = "REGISTER-";
constexpr const char *PartyScheme = "sip:";
// Names given to the session references that SendRegister and SendUnregister create.
constexpr const char *SendRegisterReference = "OpalKVXEndPoint::SendRegister";
constexpr const char *SendUnregisterReference = "OpalKVXEndPoint::SendUnregister";
}  // namespace

OpalKVXEndPoint::OpalKVXEndPoint(OpalManager &manager)
    : OpalEndPoint(manager, Prefix, CanTerminateCall), userAgent_(std::make_unique<OpalKVXUserAgent>(*this)) {}

// The gate is closed first so no new callback enters the endpoint while the user agent shuts down.
OpalKVXEndPoint::~OpalKVXEndPoint() {
  CloseHandlers();
  // What the transaction layer has queued still leaves: the transports
  // send it before they close.
  userAgent_->Terminate();
  userAgent_.reset();
}

// ---------------------------------------------------------------- the handler gate

CallbackGate::Pass OpalKVXEndPoint::EnterHandler(const char *name) {
  // Once the gate is closed, the pass tests false and the dropped callback is traced at level 4
  // under its name.
  CallbackGate::Pass pass = handlers_.Enter();
  if (!pass) SIP_TRACE(4, "SIP\tEndpoint shutting down, " << name << " dropped");
  return pass;
}

void OpalKVXEndPoint::CloseHandlers() { handlers_.Close(); }

// ---------------------------------------------------------------- OPAL side

bool OpalKVXEndPoint::MakeConnection(OpalCall &call, const std::string &party, void *userData) {
  if (party.find(PartyScheme) == std::string::npos) return false;
  const std::string token = SIPParser::GenerateGUID();
  OpalKVXConnection *created = CreateConnection(call, party, token, userData);
  if (created == nullptr) return false;
  // The shared pointer takes ownership of the connection that CreateConnection allocated.
  std::shared_ptr<OpalConnection> connection(created);
  // Only the first connection in the call, the one that starts it, runs SetUpConnection. The count
  // is read before the new connection is added to the endpoint.
  const bool first = call.GetConnectionCount() == 0;
  AddConnection(connection);
  if (first) connection->SetUpConnection();
  return true;
}

OpalMediaFormatList OpalKVXEndPoint::GetMediaFormats() const { return OpalMediaFormat::GetAllRegisteredMediaFormats(); }

OpalKVXConnection *OpalKVXEndPoint::CreateConnection(OpalCall &call, const std::string &remoteParty,
                                                     const std::string &token, void *) {
  return new OpalKVXConnection(call, *this, token, remoteParty);
}

// Returns null in three cases: the session has no token, no connection has that token, or the
// connection found is not an OpalKVXConnection.
std::shared_ptr<OpalKVXConnection> OpalKVXEndPoint::FindConnection(const UACORE::CallSession &session) const {
  const std::string token = session.GetInternalHeader(ConnectionIdHeader);
  if (token.empty()) return nullptr;
  return std::dynamic_pointer_cast<OpalKVXConnection>(GetConnectionWithLock(token));
}

// ---------------------------------------------------------------- registrations

std::int32_t OpalKVXEndPoint::OnAcceptRegistration(UACORE::RegisterSession &, const SIPParser::SIPMessage &) {
  // Every incoming REGISTER is refused, because this endpoint takes no registrations.
  return UACORE::RegisterSession::Reject;
}

// The registrar's address and port are those the accepted response arrived from (RCVADDR and
// RCVPORT). They are stored only when the address parses, and the port only together with it.
void OpalKVXEndPoint::OnRegistrationAccepted(UACORE::RegisterSession &session, const SIPParser::SIPMessage &response) {
  registered_ = true;
  plat::Address source;
  const bool fromAddress = plat::Address::Parse(response.GetInternalHeader("RCVADDR"), source);
  // The realm the accepted REGISTER answered, from its credentials.
  std::string realm;
  const SIPParser::SIPMessage answered = session.GetLastRegister();
  SIPParser::Authorization www;
  SIPParser::ProxyAuthorization proxy;
  // The realm comes from the Authorization header of the last REGISTER sent, or failing that from
  // its Proxy-Authorization header. A REGISTER with neither leaves the realm empty.
  if (answered.GetAuthorization(www))
    www.GetParameter("realm", realm);
  else if (answered.GetProxyAuthorization(proxy))
    proxy.GetParameter("realm", realm);
  realm = plat::Trim(realm);
  // A quoted realm loses its quotes, so "\"pbx\"" becomes "pbx". A single quote character of
  // length 1 is kept as it is.
  if (realm.size() >= 2 && realm.front() == '"' && realm.back() == '"') realm = realm.substr(1, realm.size() - 2);
  {
    std::lock_guard lock(registeredMutex_);
    registeredSessionId_ = session.GetSessionId();
    if (fromAddress) {
      registrarAddress_ = source;
      registrarPort_ = static_cast<std::uint16_t>(plat::AsUnsigned(response.GetInternalHeader("RCVPORT")));
    }
    // An empty realm keeps the one stored earlier instead of clearing it.
    if (!realm.empty()) registrarRealm_ = realm;
  }
  // The signal is given after the mutex is released and wakes a SendRegister waiting on the
  // result.
  registrationWait_.Signal();
}

// A refusal clears the flag and wakes a waiting SendRegister, which then returns false.
void OpalKVXEndPoint::OnRegistrationRejected(UACORE::RegisterSession &, const SIPParser::SIPMessage &) {
  registered_ = false;
  registrationWait_.Signal();
}

void OpalKVXEndPoint::OnRegistrationTimeout(UACORE::RegisterSession &session) {
  // A time-out is a refusal by 408 to whoever hears only of refusals.
  OnRegistrationRejected(session, TimeoutResponse(session));
}

// The 408 is built from the last REGISTER, or from the session's opening request when no valid
// REGISTER exists. If no response can be created from the request, a bare 408 status line is used.
SIPParser::SIPMessage OpalKVXEndPoint::TimeoutResponse(const UACORE::RegisterSession &session) {
  SIPParser::SIPMessage request = session.GetLastRegister();
  if (!request.IsValid()) request = session.GetOpeningRequest();
  SIPParser::SIPMessage response;
  if (!request.CreateResponse(response, TimeoutStatus))
    response.SetStartLine(SIPParser::StartLine(SIPParser::StatusLine(TimeoutStatus)));
  return response;
}

// The flag is cleared but registrationWait_ is not signalled.
void OpalKVXEndPoint::OnUnregistration(UACORE::RegisterSession &, const SIPParser::SIPMessage &) {
  registered_ = false;
}

bool OpalKVXEndPoint::OnGetUserPassword(const SIPParser::SIPURI &, std::string &, UACORE::RegisterSession &) {
  return false;
}

// All three values are copied under one lock, so the caller never gets an address from one
// registration with a realm from another.
void OpalKVXEndPoint::GetRegistrarTrust(plat::Address &address, std::uint16_t &port, std::string &realm) const {
  std::lock_guard lock(registeredMutex_);
  address = registrarAddress_;
  port = registrarPort_;
  realm = registrarRealm_;
}

std::string OpalKVXEndPoint::GetRegisteredSessionId() const {
  std::lock_guard lock(registeredMutex_);
  return registeredSessionId_;
}

// Every session counts as current until SendRegister has recorded a Call-ID. After that, only the
// session with that Call-ID counts.
bool OpalKVXEndPoint::IsCurrentRegistration(const UACORE::RegisterSession &session) const {
  std::lock_guard lock(registeredMutex_);
  return currentCallId_.empty() || session.GetCallId() == currentCallId_;
}

// The Call-ID is copied under the mutex and the lookup runs after it is released. The result is
// false when no un-REGISTER was sent, when its session no longer exists, or when the session has
// finished unregistering.
bool OpalKVXEndPoint::IsUnregistering() {
  std::string callId;
  {
    std::lock_guard lock(registeredMutex_);
    callId = unregisteringCallId_;
  }
  if (callId.empty()) return false;
  UACORE::SessionRef reference;
  const UACORE::RegisterSession *session = userAgent_->GetRegistrar().FindRegisterSessionByCallId(callId, reference);
  return session != nullptr && session->IsUnregistering();
}

// ---------------------------------------------------------------- call sessions

OpalConnection::CallEndReason OpalKVXEndPoint::ReleaseReason(UACORE::CallEvent endKind, std::uint16_t endStatus) {
  using E = UACORE::CallEvent;
  namespace Status = SIPParser::Status;
  // Maps how the session ended to an OPAL end reason. For example, an Invite4xx ending with 486
  // Busy Here gives EndedByRemoteBusy, 404 gives EndedByNoUser, and an unlisted 4xx such as 480
  // gives EndedByNoAccept.
  switch (endKind) {
    case E::Invite3xx:
      return OpalConnection::EndedByCallForwarded;
    case E::Invite4xx:
      switch (endStatus) {
        case Status::Unauthorized:
        case Status::PaymentRequired:
        case Status::Forbidden:
        case Status::ProxyAuthenticationRequired:
          return OpalConnection::EndedBySecurityDenial;
        case Status::NotFound:
          return OpalConnection::EndedByNoUser;
        case Status::RequestTimeout:
          return OpalConnection::EndedByUnreachable;
        case Status::UnsupportedMediaType:
        case Status::UnsupportedURIScheme:
          return OpalConnection::EndedByCapabilityExchange;
        case Status::BusyHere:
          return OpalConnection::EndedByRemoteBusy;
        case Status::RequestTerminated:
          return OpalConnection::EndedByCallerAbort;
        default:
          return OpalConnection::EndedByNoAccept;
      }
    // Every ending the local side caused, whether a BYE or CANCEL it sent or a final refusal it
    // sent, counts as the local user's.
    case E::ByeSent:
    case E::CancelSent:
    case E::Answer3xxSent:
    case E::Answer4xxSent:
    case E::Answer5xxSent:
    case E::Answer6xxSent:
      return OpalConnection::EndedByLocalUser;
    case E::ByeReceived:
    case E::CancelReceived:
      return OpalConnection::EndedByRemoteUser;
    // Any other kind of ending counts as a temporary failure.
    default:
      return OpalConnection::EndedByTemporaryFailure;
  }
}

void OpalKVXEndPoint::OnSessionConnected(UACORE::CallSession &session, const SIPParser::SIPMessage &) {
  if (auto connection = FindConnection(session)) connection->OnConnected();
}

void OpalKVXEndPoint::OnSessionEstablished(UACORE::CallSession &session) {
  if (auto connection = FindConnection(session)) connection->OnEstablished();
}

void OpalKVXEndPoint::OnSessionDisconnected(UACORE::CallSession &session, const SIPParser::SIPMessage &) {
  if (auto connection = FindConnection(session))
    connection->Release(ReleaseReason(session.GetEndKind(), session.GetEndStatus()));
}

void OpalKVXEndPoint::OnSessionAlerting(UACORE::CallSession &session, const SIPParser::SIPMessage &) {
  if (auto connection = FindConnection(session)) connection->OnAlerting();
}

void OpalKVXEndPoint::OnSessionProgress(UACORE::CallSession &session, const SIPParser::SIPMessage &) {
  // A progress response is reported to OPAL as alerting, just as a ringing response is.
  if (auto connection = FindConnection(session)) connection->OnAlerting();
}

// Every redirection is followed.
bool OpalKVXEndPoint::OnSessionRedirect(UACORE::CallSession &, const SIPParser::SIPMessage &) { return true; }

// False when no connection matches the session, as with the two SDP methods below.
bool OpalKVXEndPoint::OnReceivedSDP(const SIPParser::SIPMessage &message, UACORE::CallSession &session) {
  auto connection = FindConnection(session);
  return connection && connection->OnReceivedSDP(message);
}

bool OpalKVXEndPoint::OnCreateSDPAnswer(const SIPParser::SIPMessage &offer, SIPParser::SIPMessage &answer,
                                        UACORE::CallSession &session) {
  auto connection = FindConnection(session);
  return connection && connection->CreateSDPAnswer(offer, answer);
}

bool OpalKVXEndPoint::OnCreateSDPOffer(SIPParser::SIPMessage &message, UACORE::CallSession &session) {
  auto connection = FindConnection(session);
  return connection && connection->CreateSDPOffer(message);
}

// Gathers the formats every other endpoint can reach through a transcoder, then applies the
// manager's mask and order. This endpoint is skipped because its own GetMediaFormats returns every
// registered format.
OpalMediaFormatList OpalKVXEndPoint::GetLocalMediaFormats() const {
  OpalMediaFormatList formats;
  for (OpalEndPoint *other : manager_.GetEndPoints())
    if (other != this) formats += OpalTranscoder::GetPossibleFormats(other->GetMediaFormats());
  formats.Remove(manager_.GetMediaFormatMask());
  formats.Reorder(manager_.GetMediaFormatOrder());
  return formats;
}

// An INVITE without SDP is accepted and negotiation stays null. Otherwise the offer is matched
// against the local formats, and an unusable result sets the negotiation's refusal code as the
// reject code.
bool OpalKVXEndPoint::AcceptsOffer(const SIPParser::SIPMessage &invite, UACORE::CallSession &session,
                                   std::shared_ptr<const OpalSDPNegotiation> &negotiation) const {
  if (!invite.HasSDP()) return true;
  negotiation = std::make_shared<const OpalSDPNegotiation>(NegotiateSDP(invite.GetBody(), GetLocalMediaFormats()));
  if (negotiation->IsUsable()) return true;
  SIP_TRACE(2, "SIP\tRefusing the offer of call " << Tools::LogText(invite.GetCallIdText()) << " ("
                                                   << negotiation->sdp.reason << ")");
  session.SetRejectCode(negotiation->sdp.refusal);
  return false;
}

bool OpalKVXEndPoint::OnIncomingCall(const SIPParser::SIPMessage &invite, UACORE::CallSession &session) {
  std::shared_ptr<const OpalSDPNegotiation> offer;
  if (!AcceptsOffer(invite, session, offer)) return false;
  const std::string callId = invite.GetCallIdText();
  SIPParser::From from;
  invite.GetFrom(from);
  const SIPParser::SIPURI fromURI = from.GetURI();
  SIPParser::SIPURI contactURI;
  SIPParser::Contact contact;
  SIPParser::ContactURI top;
  // The remote URI is the first Contact's URI with the From user put in. Without a Contact it is a
  // default URI holding only that user.
  if (invite.GetContactAt(0, contact) && contact.GetContactURI(top, 0)) contactURI = top.GetURI();
  contactURI.SetUser(fromURI.GetUser());
  const std::string toText = invite.GetToURI().AsString();

  std::shared_ptr<OpalCall> call = manager_.CreateCall();
  // The INVITE's Call-ID becomes the connection token. The header added to the session below is
  // what lets FindConnection map later callbacks back to this connection.
  OpalKVXConnection *created = call ? CreateConnection(*call, contactURI.AsString(), callId, nullptr) : nullptr;
  if (created == nullptr) {
    SIP_TRACE(2, "SIP\tFailed to create SIPConnection for INVITE from " << Tools::LogText(fromURI.AsString())
                                                                        << " for " << Tools::LogText(toText));
    return false;
  }
  // The media answer toward where the INVITE came from: the far end's
  // Contact may name a host only its proxy knows.
  created->SetSignallingPeer(invite, "RCVADDR", "RCVPORT");
  std::shared_ptr<OpalConnection> connection(created);
  connection->SetRemotePartyAddress(fromURI.AsString());
  // The display name is used when present, and the From user otherwise.
  connection->SetRemotePartyName(from.GetDisplayName().empty() ? fromURI.GetUser() : from.GetDisplayName());
  session.AddInternalHeader(ConnectionIdHeader, connection->GetToken());
  created->BindCallSession(session);
  // Only an INVITE that carried SDP has an offer, and it is handed over with the INVITE's CSeq
  // number.
  if (offer) created->TakeOffer(invite.GetCSeqNumber(), std::move(offer));
  AddConnection(connection);
  return true;
}

bool OpalKVXEndPoint::OnIncomingConnection(const SIPParser::SIPMessage &, UACORE::CallSession &session) {
  auto connection = FindConnection(session);
  return connection && connection->OnIncomingSession(session);
}

void OpalKVXEndPoint::OnIncomingMessage(const SIPParser::SIPMessage &) {}

// Only single-character digits are passed on, so a digit string such as "10" is ignored.
void OpalKVXEndPoint::OnSessionDTMF(UACORE::CallSession &session, const std::string &digit,
                                    std::uint32_t durationMs) {
  auto connection = FindConnection(session);
  if (!connection || digit.size() != 1) return;
  connection->OnUserInputTone(digit[0], durationMs);
}

void OpalKVXEndPoint::OnUserAgentEventA(const SIPParser::SIPURI &) {}
void OpalKVXEndPoint::OnUserAgentEventB(const SIPParser::SIPURI &) {}

// ---------------------------------------------------------------- the softphone's operations

bool OpalKVXEndPoint::Start() {
  // Each media format in the manager's order is added to the profile when it maps to an SDP
  // payload type; the others are skipped. The user and display name are copied under the same lock
  // and used after it is released.
  std::string user, displayName;
  {
    plat::Lock lock(userAgent_->GetProfileLock());
    Profiles::ProfileUA &profile = GetUserAgentProfile();
    for (const std::string &name : manager_.GetMediaFormatOrder()) {
      const SDP::SDPMediaFmt format = SDP::SDPMediaFmt::FromFormatName(name);
      if (format.GetPayloadType() == SDP::SDPMediaFmt::NoPayloadType) continue;
      profile.GetMedia().AddMediaFormat(format);
    }
    user = profile.GetUser();
    displayName = profile.GetDisplayName();
  }
  SetDefaultLocalPartyName(user);
  manager_.SetDefaultUserName(user);
  manager_.SetDefaultDisplayName(displayName);
  // The endpoint counts as started only when the user agent initializes.
  return userAgent_->Initialize(1);
}

namespace {

// An account in a registrar or proxy record: the user is also the user
// that authenticates.
void SetAccount(Profiles::ProfileRegister &record, const std::string &user, const std::string &password,
                const std::string &server) {
  record.SetUser(user);
  record.SetAuthUser(user);
  record.SetPassword(password);
  record.SetServerURI(server);
}

}  // namespace

bool OpalKVXEndPoint::SendRegister(const std::string &user, const std::string &password,
                                   const std::string &registrar, const std::string &domain, bool wait) {
  // The account goes into the profile under its lock, held only for that:
  // the registrar's address is resolved and the session made without it.
  const SIPParser::SIPURI registrarURI(registrar);
  // With an empty domain, the registrar's host is used: registrar "sip:pbx.test" gives domain
  // "pbx.test".
  const std::string realDomain = domain.empty() ? registrarURI.GetHost() : domain;
  bool needContact = false;
  {
    plat::Lock lock(userAgent_->GetProfileLock());
    Profiles::ProfileRegister &reg = GetUserAgentProfile().GetRegistration();
    SetAccount(reg, user, password, registrar);
    // A profile that already lists a contact keeps it, and no registrar lookup is made.
    needContact = reg.GetContacts().empty();
  }

  if (needContact) {
    plat::Address address, local;
    std::uint16_t port = 0, localPort = 0;
    // Resolves the registrar, then picks the local UDP listener address and port toward it. The
    // contact is written as "address:port".
    if (!SIPTransports::SIPTransport::ResolveURI(registrarURI, address, port) ||
        !GetTransportManager().GetListenerAddress(SIPTransports::SIPTransport::UDP, address, local, localPort)) {
      SIP_TRACE(1, "SIP\tCannot reach registrar " << Tools::LogText(registrar));
      return false;
    }
    plat::Lock lock(userAgent_->GetProfileLock());
    std::vector<std::string> &contacts = GetUserAgentProfile().GetRegistration().GetContacts();
    // The profile lock was released during the lookup, so emptiness is checked again before the
    // contact is added.
    if (contacts.empty()) contacts.push_back(local.AsString() + ":" + std::to_string(localPort));
  }

  OpalKVXRegistrar &registrarManager = userAgent_->GetRegistrar();
  const std::string sessionId = RegisterIdPrefix + user + "@" + realDomain;
  {
    UACORE::SessionRef old;
    // An older session for the same account and domain is destroyed, so only one exists per id.
    if (UACORE::RegisterSession *previous = registrarManager.FindRegisterSessionById(sessionId, old))
      previous->Destroy();
  }
  Profiles::ProfileUA account;
  {
    plat::Lock lock(userAgent_->GetProfileLock());
    GetUserAgentProfile().GetRegistration().SetExpires(
        static_cast<std::int32_t>(registrationInterval_.load().count()));
    // The session is built from a copy of the profile taken under the lock, with the new expiry
    // already set.
    account = GetUserAgentProfile();
  }

  UACORE::SessionRef reference(SendRegisterReference);
  UACORE::RegisterSession *session = registrarManager.CreateRegisterSession(account, sessionId, reference);
  // When no session could be created, the previous registration state is returned.
  if (session == nullptr) return registered_;
  {
    // From now on only this session's outcomes count: an older one still
    // waiting for the answer to its un-REGISTER no longer speaks for the phone.
    std::lock_guard lock(registeredMutex_);
    currentCallId_ = session->GetCallId();
  }
  registrationWait_.Wait(std::chrono::milliseconds(0));  // a stale signal must not answer this one
  session->SendRegister();
  if (!wait) return true;
  // Waits at most RegisterWait. The result is whatever the accepted or rejected callback set, or
  // the old state if neither arrived in time.
  registrationWait_.Wait(RegisterWait);
  return registered_;
}

// Looks up the session of the last accepted registration. When there is none, for example before
// any registration, the result is false.
bool OpalKVXEndPoint::SendUnregister() {
  UACORE::SessionRef reference(SendUnregisterReference);
  UACORE::RegisterSession *session =
      userAgent_->GetRegistrar().FindRegisterSessionById(GetRegisteredSessionId(), reference);
  if (session == nullptr) return false;
  {
    std::lock_guard lock(registeredMutex_);
    // Recorded so that IsUnregistering can follow this session.
    unregisteringCallId_ = session->GetCallId();
  }
  session->SendUnregister();
  // The binding is being removed: a logon that follows registers afresh at
  // once, whether or not the registrar answers the un-REGISTER.
  registered_ = false;
  return true;
}

// Sets the outbound proxy account under the profile lock; the result is always true.
bool OpalKVXEndPoint::SetProxyCredentials(const std::string &outboundProxy, const std::string &user,
                                          const std::string &password) {
  plat::Lock lock(userAgent_->GetProfileLock());
  SetAccount(GetUserAgentProfile().GetProxy(), user, password, outboundProxy);
  return true;
}

Profiles::ProfileUA &OpalKVXEndPoint::GetUserAgentProfile() { return userAgent_->GetProfile(); }

SIPTransports::SIPTransportManager &OpalKVXEndPoint::GetTransportManager() {
  return userAgent_->GetStack().GetTransportManager();
}

// Builds the media transport on the socket the stack's UDP transport would use to reach the remote
// address. The result is null when there is no UDP transport or no socket for that address.
DummyOpalTransport *OpalKVXEndPoint::CreateTransport(const plat::Address &remote) {
  auto *udp = dynamic_cast<SIPTransports::SIPUDPTransport *>(GetTransportManager().GetTransport(SIPTransports::SIPTransport::UDP));
  if (udp == nullptr) return nullptr;
  plat::UdpSocket *socket = udp->GetSocketForDestination(remote, 0);
  if (socket == nullptr) return nullptr;
  return new DummyOpalTransport(*this, *socket);
}

}  // namespace OPAL
