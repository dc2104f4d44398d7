/*
 * Carries one SIP session's shared state: the dialog it forms, its keep-alive and self-destruct
 * timers, its internal headers and the last messages it sent and received, each group under its
 * own lock. The manager feeds it stack events through OnIncomingSIPMessage and OnSIPMessageSent.
 * It sends through the manager, and before each send it stamps the message with its interface, a
 * Via instance number and Max-Forwards. Timers fire through notifiers that hold a collector
 * reference, so the session stays alive while a notifier runs; DisarmTimers drops those references
 * and blocks any later arming. Destroy goes on only once and hands removal to the manager, which
 * stops and disarms the timers before the collector deletes the object.
 */
#include "uacore/SIPSession.h"

#include "parser/Identifiers.h"
#include "parser/Methods.h"
#include "parser/StatusCodes.h"
#include "platform/Socket.h"
#include "uacore/LogText.h"
#include "uacore/SIPSessionManager.h"

#include <algorithm>
#include <sstream>

namespace UACORE {

namespace {

// Counts sessions constructed and not yet destroyed. Init takes the count just after its own
// increment as the session's instance number, which goes out in the iid Via parameter.
std::atomic<std::int32_t> liveSessions{0};


// Whether the URI's host is an RFC 1918 address. Only an address written
// out counts: a name is never looked up on the way to answering a call.
bool IsPrivateHost(const SIPParser::SIPURI &uri) {
  plat::Address address;
  return plat::Address::Parse(uri.GetHost(), address) && address.IsRFC1918();
}

// The remote target a dialog takes from the first Contact entry, as the
// peer gave it (RFC 3261 12.1): a contact without user part gets none.
SIPParser::SIPURI TargetFrom(const SIPParser::SIPMessage &message) { return message.GetTopContactURI().GetURI(); }

// Every Record-Route entry of the message as a Route, in message order or
// reversed.
SIPParser::RouteList RoutesFrom(const SIPParser::SIPMessage &message, bool reversed) {
  SIPParser::RecordRouteList recordRoutes;
  std::vector<std::string> entries;
  if (message.GetRecordRouteList(recordRoutes)) {
    for (std::size_t i = 0; i < recordRoutes.GetSize(); ++i) {
      const SIPParser::SIPHeaderF *h = recordRoutes.GetAt(i);
      // Each entry of a Record-Route header becomes its own Route, and a null header is passed
      // over.
      for (std::size_t e = 0; h != nullptr && e < h->GetSize(); ++e) entries.push_back(h->GetEntry(e));
    }
  }
  // A client dialog passes true, since a UAC takes its route set in reverse of the Record-Route
  // order (RFC 3261 12.1.2). A server dialog keeps the order as received.
  if (reversed) std::reverse(entries.begin(), entries.end());
  SIPParser::RouteList routes;
  for (const std::string &entry : entries) routes.Append(SIPParser::Route(std::string_view(entry)));
  return routes;
}

}  // namespace

// A plain session: the session id serves as its Call-ID, and it has neither a profile nor an
// opening request.
SIPSession::SIPSession(SIPSessionManager &manager, const std::string &sessionId)
    : manager_(manager), sessionId_(sessionId), callId_(sessionId), role_(PlainRole) {
  Init();
}

// A client session built from a user-agent profile; here too the session id serves as its Call-ID.
SIPSession::SIPSession(SIPSessionManager &manager, const std::string &sessionId,
                       const Profiles::ProfileUA &profile)
    : profile_(profile), manager_(manager), sessionId_(sessionId), callId_(sessionId), role_(ClientRole) {
  Init();
}

// A server session for an incoming request. The request is kept as the opening one and the session
// URI is its To URI. The XOR hash marking of the request is copied, so every message this session
// writes is marked the same way.
SIPSession::SIPSession(SIPSessionManager &manager, const SIPParser::SIPMessage &request,
                       const std::string &sessionId)
    : manager_(manager), sessionId_(sessionId), callId_(request.GetCallIdText()), role_(ServerRole) {
  openingRequest_.Set(request);
  sessionURI_ = request.GetToURI();
  scramble_ = request.HasXORHash();
  Init();
}

void SIPSession::Init() {
  // The number is the live count, not a running serial: after a session ends, a new one may get a
  // number already seen.
  instance_ = ++liveSessions;
  SetName(LogSafe(sessionId_));  // a server session's id is the peer's Call-ID
  // The base's four timers start the list that DisarmTimers walks; subclasses add their own timers
  // with AddTimer.
  timers_ = {&natKeepAliveTimer_, &sessionKeepAliveTimer_, &sessionKeepAliveExpireTimer_, &selfDestructTimer_};
}

SIPSession::~SIPSession() {
  --liveSessions;
  if (Info != nullptr) Info->Log(__FILE__, __LINE__, logLabel_ + ": Session DESTROYED");
  // Only the base's own timers: a subclass's are gone by now.
  for (plat::Timer *timer : {&natKeepAliveTimer_, &sessionKeepAliveTimer_, &sessionKeepAliveExpireTimer_,
                             &selfDestructTimer_})
    timer->Stop();
}

std::int32_t SIPSession::GetLiveCount() { return liveSessions.load(); }

void SIPSession::PrintOn(std::ostream &os) const { os << sessionId_; }

std::ostream &operator<<(std::ostream &os, const SIPSession &session) {
  session.PrintOn(os);
  return os;
}

void SIPSession::LogDetail(const std::string &text) {
  if (Detail != nullptr) Detail->LogAs(__FILE__, __LINE__, LogSafe(callId_), text);
}

SessionRef SIPSession::CreateGCReference(const std::string &name) const {
  return GC::Collector<SIPSession>::GetInstance().CreateReference(const_cast<SIPSession *>(this), name, ClassName);
}

// --- timers -----------------------------------------------------------------

void SIPSession::AddTimer(plat::Timer &timer) {
  // Only timers in this list are stopped and cleared by DisarmTimers.
  plat::Lock lock(timerLock_);
  timers_.push_back(&timer);
}

bool SIPSession::ArmTimer(plat::Timer &timer, std::chrono::milliseconds interval, bool periodic,
                          const std::string &name, std::function<void(SIPSession &)> fn) {
  plat::Lock lock(timerLock_);
  // Once DisarmTimers has run nothing is armed again, so a session being removed cannot get back a
  // notifier that keeps it alive.
  if (timersDisarmed_) return false;
  SessionRef self = CreateGCReference(name);
  // The notifier owns a collector reference to the session and calls fn only while that reference
  // still yields an object.
  timer.SetNotifier([self, fn = std::move(fn)] {
    if (SIPSession *session = self.GetObject()) fn(*session);
  });
  if (periodic)
    timer.RunContinuous(interval);
  else
    timer.StartOnce(interval);
  return true;
}

void SIPSession::DisarmTimers() {
  std::vector<plat::Timer *> timers;
  {
    plat::Lock lock(timerLock_);
    // The flag is set under the same lock that ArmTimer checks, so no timer can be armed after the
    // copy below is taken.
    timersDisarmed_ = true;
    timers = timers_;
  }
  // Outside the timer lock: a notifier running now may want it, and Stop
  // waits for that notifier (except on the timer thread itself).
  for (plat::Timer *timer : timers) {
    timer->Stop();
    timer->SetNotifier(nullptr);  // releases the timer's reference
  }
}

void SIPSession::Cleanup() {
  // Stops the four base timers but leaves their notifiers in place; RemoveSession calls
  // DisarmTimers after this to clear them.
  selfDestructTimer_.Stop();
  natKeepAliveTimer_.Stop();
  sessionKeepAliveTimer_.Stop();
  sessionKeepAliveExpireTimer_.Stop();
}

void SIPSession::StartNATKeepAlive(const SIPParser::SIPURI &target, std::chrono::milliseconds interval) {
  {
    plat::Lock lock(dialogLock_);
    natKeepAliveTarget_ = target;
  }
  // Periodic: each tick sends one keep-alive to the target last set here.
  ArmTimer(natKeepAliveTimer_, interval, true, "SIPSession::OnNATKeepAlive",
           [](SIPSession &s) { s.OnNATKeepAlive(); });
}

void SIPSession::StopNATKeepAlive() { natKeepAliveTimer_.Stop(); }

void SIPSession::StartSelfDestructTimer(std::chrono::milliseconds interval) {
  ArmTimer(selfDestructTimer_, interval, false, "SIPSession::OnSelfDestructExpire",
           [](SIPSession &s) { s.OnSelfDestructExpire(); });
}

void SIPSession::StopSelfDestructTimer() { selfDestructTimer_.Stop(); }

void SIPSession::StopSessionKeepAliveTimers() {
  // Takes the timer lock, as OnSessionKeepAlive does, so these timers are not stopped while that
  // handler is resetting one of them.
  plat::Lock lock(timerLock_);
  sessionKeepAliveTimer_.Stop();
  sessionKeepAliveExpireTimer_.Stop();
}

void SIPSession::StopSessionKeepAlive() {
  StopSessionKeepAliveTimers();
  // The hook lets subclasses learn of the stop; the base does nothing.
  OnSessionKeepAliveStopped();
}

void SIPSession::OnSessionKeepAliveStopped() {}

void SIPSession::OnNATKeepAlive() {
  SIPParser::SIPURI target;
  {
    plat::Lock lock(dialogLock_);
    // Copied under the dialog lock and used after the lock is released, so a concurrent
    // StartNATKeepAlive cannot change the target in the middle of a send.
    target = natKeepAliveTarget_;
  }
  SIPParser::RequestLine line;
  line.SetMethod(SIPParser::Method::KeepAlive);
  line.SetRequestURI(target.AsString());
  SIPParser::SIPMessage keepAlive;
  keepAlive.SetRequestLine(line);
  keepAlive.SetSendAddress(target);
  // Written straight to the transport, so this message gets none of the stamps that SendRequest
  // adds.
  manager_.GetUserAgent().TransportWrite(keepAlive);
}

void SIPSession::OnSessionKeepAlive() {
  plat::Lock lock(timerLock_);
  // Without a dialog there is nothing to send, and the timer is not reset.
  if (GetDialogState() == NoDialog) return;
  SIPParser::SIPMessage info;
  if (CreateRequestWithinDialog(InfoIndex, info)) SendRequest(info);
  // Reset only while the timers are armed, so a session being removed does not restart its own
  // keep-alive.
  if (!timersDisarmed_) sessionKeepAliveTimer_.Reset();
  if (Debug3 != nullptr) Debug3->Log(__FILE__, __LINE__, logLabel_ + ":  Send Session Keep-Alive Request");
}

void SIPSession::OnSelfDestructExpire() { Destroy(); }

// --- life -------------------------------------------------------------------

void SIPSession::OnDestroy() {}

void SIPSession::EnqueueSessionEvent(SIPSessionEvent *event) { manager_.PostSessionEvent(*this, event); }

void SIPSession::Destroy() {
  {
    plat::Lock lock(destroyLock_);
    // Only the first call goes on; later calls, from timers, transport failures or the manager,
    // return here.
    if (destroyed_) return;
    destroyed_ = true;
  }
  // Outside the destroy lock: removal stops the timers, and a timer's
  // notifier running at that moment may itself be calling Destroy.
  manager_.RemoveSession(sessionId_);
}

// In the base class, any stack timer that fires for this session ends it.
void SIPSession::OnTimerExpire(SIP::SIPTimerExpire &) { Destroy(); }

void SIPSession::OnTransportFailure(std::int32_t kind) {
  // A plain session has nobody to report to but the log.
  if (Info != nullptr)
    Info->Log(__FILE__, __LINE__, logLabel_ + ": Transport failure (" + std::to_string(kind) + "), session ended");
  Destroy();
}

// These are hooks for queued session events; OnSessionEventDropped gets the events that reach a
// session no longer alive.
void SIPSession::OnSessionEvent(std::int32_t, SIPParser::SIPMessage &) {}

void SIPSession::OnSessionEventDropped(std::int32_t, const SIPParser::SIPMessage &) {}

// --- messages ---------------------------------------------------------------

void SIPSession::OnIncomingSIPMessage(SIP::SIPMessageArrival &event) {
  const SIPParser::SIPMessage &message = event.GetMessage();
  if (!message.IsRequest()) {
    lastResponseReceived_.Set(message);
    plat::Lock lock(timerLock_);
    // A response shows the far side still answers, so a running expire timer is restarted at nine
    // tenths of the keep-alive interval: 30000 ms gives 27000 ms. An expire timer that is not
    // running stays stopped.
    if (!timersDisarmed_ && sessionKeepAliveExpireTimer_.IsRunning()) {
      const auto current = sessionKeepAliveTimer_.GetInterval();
      sessionKeepAliveExpireTimer_.StartOnce(std::chrono::milliseconds(current.count() * 9 / 10));
    }
    return;
  }
  // ACKs are not kept as the last request received, so the request they follow stays visible.
  if (!message.IsAck()) lastRequestReceived_.Set(message);
}

void SIPSession::OnSIPMessageSent(SIP::SIPTransportWrite &event) {
  const SIPParser::SIPMessage &message = event.GetMessage();
  if (message.IsRequest()) {
    if (!message.IsAck()) lastRequestSent_.Set(message);
  } else {
    lastResponseSent_.Set(message);
  }
}

bool SIPSession::SendRequest(const SIPParser::SIPMessage &message) {
  // The reference is held for the whole send, so the session object survives even if it is removed
  // in the meantime.
  SessionRef self = CreateGCReference("SIPSession::SendRequest");
  SIPParser::SIPMessage copy(message);
  // Every message sent here is marked as a first sending, and the changes are made to a copy so
  // the caller's message is left untouched.
  copy.SetInternalHeader("RETRANSMISSION", "FALSE");
  // Responses pass through here as well (from the SendAccept methods), so they get the same
  // interface, iid and hash marking as requests.
  if (scramble_) copy.SetXORHash(true);
  std::string address;
  std::uint16_t port = 0;
  {
    plat::Lock lock(dialogLock_);
    address = interfaceAddress_;
    port = interfacePort_;
  }
  if (!address.empty()) copy.SetInterfaceAddress(address);
  if (port != 0) copy.SetInterfacePort(port);
  copy.SetUACoreName(manager_.GetName());
  copy.SetTopViaParameter("iid", std::to_string(instance_));
  // A request without Max-Forwards gets the default, a request that has one keeps it, and
  // responses get none.
  if (copy.IsRequest() && !copy.HasMaxForwards()) copy.SetMaxForwards(DefaultMaxForwards);
  return manager_.SendMessage(copy);
}

bool SIPSession::SendAcceptByOk(const SIPParser::SIPMessage &request, const std::string &body,
                                const std::string &contentType) {
  SIPParser::SIPMessage req(request);
  SIPParser::SIPMessage response;
  // CreateResponse is called on a copy because request is const; if it fails, nothing is sent and
  // false is returned.
  if (!req.CreateResponse(response, SIPParser::Status::Ok)) return false;
  response.SetBody(body);
  response.SetContentType(contentType);
  return SendRequest(response);
}

bool SIPSession::SendAcceptByRejection(const SIPParser::SIPMessage &request, std::uint16_t code,
                                       const std::string &reason, const std::string &warning) {
  SIPParser::SIPMessage req(request);
  SIPParser::SIPMessage response;
  if (!req.CreateResponse(response, code, reason)) return false;
  // An empty warning adds no Warning header.
  if (!warning.empty()) response.SetWarning(SIPParser::Warning(std::string_view(warning)));
  return SendRequest(response);
}

bool SIPSession::SendAcceptByRedirection(const SIPParser::SIPMessage &request,
                                         const SIPParser::ContactList &contacts, std::uint16_t code) {
  SIPParser::SIPMessage req(request);
  SIPParser::SIPMessage response;
  if (!req.CreateResponse(response, code)) return false;
  response.SetContactList(contacts);
  return SendRequest(response);
}

// --- internal headers -------------------------------------------------------

void SIPSession::AddInternalHeader(const std::string &name, const std::string &value) {
  plat::Lock lock(internalHeadersLock_);
  // Headers with the same name are all kept, in the order they were added; the index given to
  // FindInternalHeader picks among them.
  internalHeaders_.emplace_back(name, value);
}

bool SIPSession::FindInternalHeader(const std::string &name, SIPParser::SIPHeader &header,
                                    std::size_t index) const {
  plat::Lock lock(internalHeadersLock_);
  for (const SIPParser::SIPHeader &h : internalHeaders_) {
    if (!plat::EqualNoCase(h.GetName(), name)) continue;
    // index counts only headers whose name matches without regard to case: 0 finds the first, 1
    // the second, and an index that is too large finds nothing.
    if (index-- == 0) {
      header = h;
      return true;
    }
  }
  return false;
}

std::string SIPSession::GetInternalHeader(const std::string &name, std::size_t index) const {
  SIPParser::SIPHeader h;
  // A missing header and a header with an empty value both give an empty string.
  return FindInternalHeader(name, h, index) ? h.GetValue() : std::string();
}

// --- dialog -----------------------------------------------------------------

SIPParser::SIPURI SIPSession::GetSessionURI() const {
  plat::Lock lock(uriLock_);
  return sessionURI_;
}

void SIPSession::SetSessionURI(const SIPParser::SIPURI &uri) {
  plat::Lock lock(uriLock_);
  sessionURI_ = uri;
}

std::int32_t SIPSession::GetDialogState() const {
  plat::Lock lock(dialogLock_);
  return dialogState_;
}

DialogId SIPSession::GetDialogId() const {
  plat::Lock lock(dialogLock_);
  return dialogId_;
}

SIPParser::SIPURI SIPSession::GetRemoteTarget() const {
  plat::Lock lock(dialogLock_);
  return remoteTarget_;
}

SIPParser::RouteList SIPSession::GetRouteSet() const {
  plat::Lock lock(dialogLock_);
  return routeSet_;
}

std::uint32_t SIPSession::GetLocalCSeq() const {
  plat::Lock lock(dialogLock_);
  return localCSeq_;
}

std::uint32_t SIPSession::GetRemoteCSeq() const {
  plat::Lock lock(dialogLock_);
  return remoteCSeq_;
}

bool SIPSession::TakeRemoteCSeq(std::uint32_t cseq) {
  plat::Lock lock(dialogLock_);
  // Once a remote CSeq is known, a lower one is refused and an equal or higher one is taken: with
  // 5 stored, 4 fails while 5 and 6 succeed. The first value is taken whatever it is.
  if (remoteCSeqKnown_ && cseq < remoteCSeq_) return false;
  remoteCSeq_ = cseq;
  remoteCSeqKnown_ = true;
  return true;
}

void SIPSession::SetInterface(const std::string &address, std::uint16_t port) {
  plat::Lock lock(dialogLock_);
  interfaceAddress_ = address;
  interfacePort_ = port;
}

bool SIPSession::InitializeClientDialog(const SIPParser::SIPMessage &request, const SIPParser::SIPMessage &response) {
  plat::Lock lock(dialogLock_);
  // A dialog that is already formed is kept unchanged and reported as set up; only the first call
  // forms it.
  if (dialogState_ != NoDialog) return true;
  // The state is set before the Contact check below. A response without a Contact therefore leaves
  // a formed dialog with no remote target, and the method returns false.
  dialogState_ = ClientDialog;
  localTag_ = request.GetFromTag();
  remoteTag_ = response.GetToTag();
  dialogId_ = DialogId(request.GetCallIdText(), localTag_, remoteTag_);
  routeSet_ = RoutesFrom(response, true);
  // The request's Via is the template for every in-dialog request; WriteDialogRequest gives each
  // one a fresh branch.
  request.GetViaAt(0, via_);
  // In-dialog requests count up from the request's CSeq number.
  localCSeq_ = request.GetCSeqNumber();
  // The remote CSeq stays unknown until the far side sends a request of its own.
  remoteContacts_ = SIPParser::ContactList();
  localContacts_ = SIPParser::ContactList();
  response.GetContactList(remoteContacts_);
  request.GetContactList(localContacts_);
  localURI_ = request.GetFromURI();
  remoteURI_ = request.GetToURI();
  if (response.GetContactSize() == 0) return false;
  // The target is the Contact the peer gave, private address or not: in-dialog
  // requests go where the peer asked for them (RFC 3261 12.1.2).
  remoteTarget_ = TargetFrom(response);
  return true;
}

bool SIPSession::InitializeServerDialog(const SIPParser::SIPMessage &request, const SIPParser::SIPMessage &response) {
  plat::Lock lock(dialogLock_);
  if (dialogState_ != NoDialog) return true;
  dialogState_ = ServerDialog;
  localTag_ = response.GetToTag();
  remoteTag_ = request.GetFromTag();
  dialogId_ = DialogId(request.GetCallIdText(), localTag_, remoteTag_);
  localContacts_ = SIPParser::ContactList();
  remoteContacts_ = SIPParser::ContactList();
  response.GetContactList(localContacts_);
  request.GetContactList(remoteContacts_);
  routeSet_ = RoutesFrom(request, false);
  // A server dialog builds its Via from the interface the request arrived on. It has a fresh
  // branch and an empty rport parameter, which asks the peer to answer to the source port.
  via_ = SIPParser::Via();
  via_.SetAddress(request.GetInterfaceAddress());
  via_.SetPort(request.GetInterfacePort());
  via_.SetBranch();
  via_.SetParameter(SIPParser::Via::RPortParameter, "");
  // Taken as any request of the far side is: a later request of the early
  // dialog may have raised it since the INVITE came.
  TakeRemoteCSeq(request.GetCSeqNumber());
  // The first local request of a server dialog goes out as CSeq 2, because ApplyDialogSteps
  // increments before it writes.
  localCSeq_ = 1;
  localURI_ = request.GetToURI();
  remoteURI_ = request.GetFromURI();
  if (request.GetContactSize() == 0) return false;
  remoteTarget_ = TargetFrom(request);
  // A private Contact that came straight from behind a NAT is reached at the
  // address the request came from; through proxies that stay in the path
  // the requests follow the route set to the Contact as it stands.
  SIPParser::Via top;
  // This happens only with an empty route set, a literal RFC 1918 host in the Contact and a
  // readable top Via. Only the host is replaced, by the received address; the Contact's port and
  // user stay.
  if (routeSet_.IsEmpty() && IsPrivateHost(remoteTarget_) && request.GetViaAt(0, top)) {
    plat::Address received;
    if (plat::Address::Parse(top.GetReceiveAddress(), received) && received.IsValid())
      remoteTarget_.SetHost(received.AsString());
  }
  return true;
}

void SIPSession::ApplyDialogSteps(const std::string &method, bool bumpCSeq, SIPParser::SIPMessage &out) {
  // The caller holds the dialog lock. ACK and CANCEL pass false and reuse the current number,
  // while any other method takes the next one: 2 becomes 3.
  if (bumpCSeq) ++localCSeq_;
  WriteDialogRequest(method, localCSeq_, remoteTag_, remoteTarget_, routeSet_, out);
}

void SIPSession::WriteDialogRequest(const std::string &method, std::uint32_t cseq, const std::string &remoteTag,
                                    const SIPParser::SIPURI &target, const SIPParser::RouteList &routes,
                                    SIPParser::SIPMessage &out) const {
  SIPParser::RequestLine line;
  line.SetMethod(method);
  line.SetRequestURI(target);
  out.SetRequestLine(line);
  out.SetFrom(SIPParser::From(localURI_, std::string(), localTag_));
  out.SetTo(SIPParser::To(remoteURI_, std::string(), remoteTag));
  // The stored Via is copied so that each request gets its own branch while via_ keeps its address
  // and parameters.
  SIPParser::Via via(via_);
  via.SetBranch();
  // Any Vias already in out are dropped; PrepareRequestWithinDialog passes in a full request that
  // may carry some.
  out.RemoveAllVias();
  out.PushVia(via);
  out.SetCSeq(SIPParser::CSeq(std::to_string(cseq) + " " + method));
  out.SetCallId(callId_);
  out.SetContactList(localContacts_);
  // An empty route set leaves any Route headers already in out as they are.
  if (!routes.IsEmpty()) out.SetRouteList(routes);
  if (scramble_) out.SetXORHash(true);
}

bool SIPSession::CreateRequestWithinDialog(int methodIndex, SIPParser::SIPMessage &out) {
  plat::Lock lock(dialogLock_);
  const std::string method = SIPParser::SIPMessage::GetMethodName(methodIndex);
  // If there is no dialog yet, or the method index has no name, the call fails before out is
  // touched.
  if (dialogState_ == NoDialog || method.empty()) return false;
  out = SIPParser::SIPMessage();
  ApplyDialogSteps(method, methodIndex != AckIndex && methodIndex != CancelIndex, out);
  // A request built here always starts without a body.
  out.SetBody(std::string());
  return true;
}

bool SIPSession::CreateRequestInOtherDialog(const std::string &method, std::uint32_t cseq,
                                            const SIPParser::SIPMessage &response, SIPParser::SIPMessage &out) {
  plat::Lock lock(dialogLock_);
  // Works only for a client dialog and only with a response that carries a Contact. The response
  // comes from another dialog of the same request: its To tag, its Contact and its reversed
  // Record-Route take the place of the dialog's own. The dialog state and the local CSeq stay
  // unchanged.
  if (dialogState_ != ClientDialog || method.empty() || response.GetContactSize() == 0) return false;
  out = SIPParser::SIPMessage();
  WriteDialogRequest(method, cseq, response.GetToTag(), TargetFrom(response), RoutesFrom(response, true), out);
  return true;
}

bool SIPSession::PrepareRequestWithinDialog(const SIPParser::SIPMessage &request, SIPParser::SIPMessage &out) {
  plat::Lock lock(dialogLock_);
  // out holds a copy of request even when false is returned.
  out = request;
  if (dialogState_ == NoDialog || !out.IsRequest()) return false;
  const std::string method = out.GetMethod();
  if (method.empty()) return false;
  // Headers of the request that WriteDialogRequest does not set are kept, and so is the body.
  ApplyDialogSteps(method, method != SIPParser::Method::Ack && method != SIPParser::Method::Cancel, out);
  return true;
}

}  // namespace UACORE
