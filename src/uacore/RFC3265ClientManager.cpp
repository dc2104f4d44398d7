/*
 * Acts as the subscriber side of SIP event subscriptions for a single event package.
 * ConstructSubscribe either asks an existing RFC3265Client session, found by Call-ID, for an
 * in-dialog SUBSCRIBE, or builds an initial one through BuildSubscribe and can create the session,
 * whose id is that same Call-ID. SendSubscription then hands the message to the session registered
 * under the message's Call-ID. Inbound messages go to their session when one matches; a NOTIFY
 * that matches none is refused. The outcome callbacks do nothing in this manager.
 */
#include "uacore/RFC3265ClientManager.h"

#include "parser/Identifiers.h"
#include "parser/Methods.h"
#include "parser/StatusCodes.h"
#include "platform/Trace.h"
#include "transport/SIPSrvRecord.h"
#include "transport/SIPTransport.h"
#include "uacore/RFC3265Client.h"

namespace RFC3265 {

namespace {

namespace Status = SIPParser::Status;

// A NOTIFY that matches no subscription (RFC 3265 3.2.4).
constexpr std::uint16_t NoSubscriptionStatus = Status::CallDoesNotExist;

}  // namespace

// The event package name kept here fills the Event header of every SUBSCRIBE this manager builds
// or refreshes.
RFC3265ClientManager::RFC3265ClientManager(SIP::SIPUserAgent &userAgent, const std::string &eventPackage,
                                           unsigned processorCount, std::size_t stackSize)
    : UACORE::SIPSessionManager(userAgent, processorCount, stackSize, ManagerName), eventPackage_(eventPackage) {}

// The sessions still here report to this manager when they go, and their
// queued work calls its callbacks.
RFC3265ClientManager::~RFC3265ClientManager() { Shutdown(); }

UACORE::SIPSession *RFC3265ClientManager::OnCreateClientSession(const Profiles::ProfileUA &profile,
                                                                const std::string &sessionId) {
  // Sessions are made only from a SubscriptionInfo profile; any other profile type trips an
  // assertion and produces no session.
  const auto *record = dynamic_cast<const SubscriptionInfo *>(&profile);
  if (record == nullptr) {
    plat::AssertionFailed(__FILE__, __LINE__, "RFC3265ClientManager: invalid cast, not a subscription record");
    return nullptr;
  }
  // The new client receives this manager and the session id, which is the Call-ID when
  // ConstructSubscribe creates it.
  return new RFC3265Client(*this, sessionId, *record);
}

UACORE::SessionRef RFC3265ClientManager::OnCreateServerSession(const SIPParser::SIPMessage &) {
  // This manager only subscribes, so a request that would open a server session is an assertion
  // failure and gets an empty reference.
  plat::AssertionFailed(__FILE__, __LINE__, "RFC3265ClientManager: logic error, no server sessions");
  return UACORE::SessionRef(UACORE::SIPSession::ClassName);
}

void RFC3265ClientManager::OnInboundMessage(SIP::SIPMessageArrival &event, UACORE::SIPSession *session) {
  if (session != nullptr) {
    session->OnIncomingSIPMessage(event);
    return;
  }
  // With no matching session, responses reach OnUnhandledRequest as well as requests; only NOTIFY
  // requests are handled here, and the rest go to the base manager.
  OnUnhandledRequest(event.GetMessage());
}

void RFC3265ClientManager::OnUnhandledRequest(const SIPParser::SIPMessage &message) {
  if (message.IsRequest() && message.IsNotify()) {
    OnOutOfDialogNotify(message);
    return;
  }
  UACORE::SIPSessionManager::OnUnhandledRequest(message);
}

void RFC3265ClientManager::OnOutOfDialogNotify(const SIPParser::SIPMessage &notify) {
  // Any NOTIFY that gets here matches no session, so it is answered with the no-subscription
  // status rather than dropped.
  SendAnswer(notify, NoSubscriptionStatus);
}

bool RFC3265ClientManager::OnAuthorizeSubscription(RFC3265Client &, const SIPParser::SIPMessage &,
                                                   const SIPParser::SIPMessage &) {
  // No subscription is refused here; none of the arguments is examined.
  return true;
}

// --- building and sending -------------------------------------------------------------

void RFC3265ClientManager::ApplySubscriptionHeaders(const SubscriptionInfo &record, SIPParser::SIPMessage &out) const {
  // The record's expiry count is divided by 1000 into whole seconds, truncating: a count of 90500
  // gives Expires 90.
  out.SetExpires(SIPParser::Expires(static_cast<std::int64_t>(record.GetExpiry().count() / 1000)));
  out.SetEvent(SIPParser::Event(std::string_view(eventPackage_)));
  if (!record.GetContentType().empty()) out.SetContentType(record.GetContentType());
  // No body is ever attached, so Content-Length stays zero; Content-Type is set only when the
  // record names one.
  out.SetContentLength(0);
}

bool RFC3265ClientManager::BuildSubscribe(const SubscriptionInfo &record, const std::string &callId,
                                          SIPParser::SIPMessage &out) {
  // Built in a local message and copied to out only at the end, so on any failure out is left
  // untouched.
  SIPParser::SIPMessage m;
  SIPParser::RequestLine line;
  line.SetMethod(SIPParser::Method::Subscribe);
  line.SetRequestURI(record.GetTargetURI());
  m.SetRequestLine(line);
  // Through the outbound proxy when there is one.
  const std::string &proxy = record.GetProxy().GetServerURI();
  if (!proxy.empty()) m.SetSendAddress(SIPParser::SIPURI(proxy));

  // The Via comes from the first UDP host record resolved for the message's destination, the proxy
  // when one is set; with no record, or no Via built for it, no SUBSCRIBE is produced.
  SIPTransports::SIPSrvRecord target(m);
  const SIPTransports::SIPSrvRecord::HostRecord *destination = target.GetRecord(0, "UDP");
  SIPParser::Via via;
  if (destination == nullptr || !ConstructVia(destination->address, via, SIPTransports::SIPTransport::UDP))
    return false;
  via.SetBranch(SIPParser::GenerateBranch());
  // The empty rport parameter asks the far end to reply to the source port it observed.
  via.SetParameter(SIPParser::Via::RPortParameter, "");
  m.PushVia(via);

  // The domain of the subscriber's address: the outbound proxy account's,
  // else the registrar's host, else this side's own address.
  std::string domain = SIPParser::SIPURI(record.GetProxy().GetDomain()).GetHost();
  if (domain.empty()) domain = SIPParser::SIPURI(record.GetRegistration().GetServerURI()).GetHost();
  if (domain.empty()) domain = via.GetAddress();
  SIPParser::SIPURI fromURI;
  fromURI.SetUser(record.GetUser());
  fromURI.SetHost(domain);
  // From gets a fresh tag on every build, while To carries no tag because no dialog exists yet.
  m.SetFrom(SIPParser::From(fromURI, record.GetDisplayName(), SIPParser::GenerateCompactGUID()));
  m.SetTo(SIPParser::To(record.GetTargetURI(), std::string()));
  m.SetCallId(callId);
  // The dialog's first request starts at FirstCSeq.
  m.SetCSeq(SIPParser::CSeq(std::to_string(FirstCSeq) + " " + SIPParser::Method::Subscribe));

  // Contact keeps the From user but points at this side's Via address and port.
  SIPParser::SIPURI contactURI(fromURI);
  contactURI.SetHost(via.GetAddress());
  contactURI.SetPort(std::to_string(via.GetPort()));
  SIPParser::Contact contact;
  contact.AppendURI(SIPParser::ContactURI(contactURI, record.GetDisplayName()));
  m.AppendContact(contact);

  ApplySubscriptionHeaders(record, m);
  out = m;
  return true;
}

bool RFC3265ClientManager::ConstructSubscribe(const Profiles::ProfileUA &profile, SIPParser::SIPMessage &out,
                                              bool createSession) {
  const auto *given = dynamic_cast<const SubscriptionInfo *>(&profile);
  if (given == nullptr) {
    plat::AssertionFailed(__FILE__, __LINE__, "RFC3265ClientManager: invalid cast, not a subscription record");
    return false;
  }
  // A copy, so generating a Call-ID never alters the caller's record; the Call-ID also serves as
  // the session id below.
  SubscriptionInfo record(*given);
  if (record.GetCallId().empty()) record.SetCallId(SIPParser::GenerateGUID());
  const std::string callId = record.GetCallId();

  // A session under this Call-ID means the subscription's dialog already exists, so a refresh is
  // built inside it instead of a new initial request.
  UACORE::SessionRef existing = FindCRefByCallId(callId);
  if (existing) {
    // Within the subscription's dialog, with the headers of every SUBSCRIBE.
    auto *session = dynamic_cast<RFC3265Client *>(existing.GetObject());
    SIPParser::SIPMessage m;
    if (session == nullptr || !session->CreateSubscribeWithinDialog(m)) return false;
    ApplySubscriptionHeaders(record, m);
    out = m;
    return true;
  }
  // When createSession is false, no session is made and the SUBSCRIBE is built on its own;
  // SendSubscription still needs a session with the same Call-ID.
  if (createSession && CreateClientSession(record, callId) == nullptr) return false;
  if (!BuildSubscribe(record, callId, out)) {
    // A session made for a SUBSCRIBE that cannot exist would stay forever.
    if (createSession) {
      // The session was created with the Call-ID as its id, so that value finds it again.
      UACORE::SessionRef made = FindGCRefBySessionId(callId);
      if (made) made->Destroy();
    }
    return false;
  }
  return true;
}

bool RFC3265ClientManager::SendSubscription(const SIPParser::SIPMessage &message) {
  // Routing goes by Call-ID: without a session for it, an assertion fires and nothing is sent.
  UACORE::SessionRef reference = FindCRefByCallId(message.GetCallIdText());
  auto *session = dynamic_cast<RFC3265Client *>(reference.GetObject());
  if (session == nullptr) {
    plat::AssertionFailed(__FILE__, __LINE__, "RFC3265ClientManager: invalid cast, no subscription for the SUBSCRIBE");
    return false;
  }
  return session->SendSubscription(message);
}

bool RFC3265ClientManager::Unsubscribe(const Profiles::ProfileUA &record) {
  SIPParser::SIPMessage message;
  // No session is created here, so for a live subscription this yields an in-dialog SUBSCRIBE;
  // Expires 0 then overrides the record's expiry.
  if (!ConstructSubscribe(record, message, false)) return false;
  message.SetExpires(SIPParser::Expires(static_cast<std::int64_t>(0)));
  return SendSubscription(message);
}

// --- outcomes -------------------------------------------------------------------------------

void RFC3265ClientManager::OnSubscriptionAccepted(RFC3265Client &, const SIPParser::SIPMessage &) {}
// Like OnSubscriptionAccepted, each of these outcome hooks has an empty body.
void RFC3265ClientManager::OnNotification(RFC3265Client &, const SIPParser::SIPMessage &) {}
void RFC3265ClientManager::OnSubscriptionFailed(RFC3265Client &, const SIPParser::SIPMessage &) {}
void RFC3265ClientManager::OnSubscriptionTimeout(RFC3265Client &) {}
void RFC3265ClientManager::OnSubscriptionTerminated(RFC3265Client &) {}

}  // namespace RFC3265
