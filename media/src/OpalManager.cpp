/*
 * Coordinates endpoints, calls, routing and shared settings. It owns the endpoints and tracks
 * active calls by token. A call starts with CreateCall, and SetUpCreatedCall connects party A
 * through the endpoint whose prefix matches. When a connection comes in, OnIncomingConnection
 * reaches the other side through party B or the regex route table. OnCallCleared removes the call
 * again. Connection events from endpoints are handed on to the connection's call. Three mutexes
 * split the state into endpoints, calls and settings, and ClearAllCalls waits on callsChanged_
 * until the calls map is empty and no release threads remain.
 */
#include "media/OpalManager.h"

#include "MediaTrace.h"
#include "media/OpalMediaPatch.h"

#include "platform/Strings.h"

#include <algorithm>

OpalManager::OpalManager() = default;

OpalManager::~OpalManager() {
  // Waits until every call has been removed and all release threads have ended, so no call still
  // uses an endpoint when the endpoints are destroyed below.
  ClearAllCalls(OpalConnection::EndedByLocalUser, true);
  std::vector<std::unique_ptr<OpalEndPoint>> endpoints;
  {
    std::lock_guard<std::mutex> lock(endpointsMutex_);
    // Moves the endpoints out so their destructors run without endpointsMutex_ held.
    endpoints.swap(endpoints_);
  }
  // Endpoints go in reverse order of creation.
  while (!endpoints.empty()) endpoints.pop_back();
}

// ---------------------------------------------------------------- endpoints

void OpalManager::AttachEndPoint(OpalEndPoint *endpoint) {
  // Null and already-attached pointers are ignored, so an endpoint is never owned twice.
  if (!endpoint) return;
  std::lock_guard<std::mutex> lock(endpointsMutex_);
  for (auto &e : endpoints_)
    if (e.get() == endpoint) return;
  endpoints_.emplace_back(endpoint);
}

void OpalManager::DetachEndPoint(OpalEndPoint *endpoint) {
  std::lock_guard<std::mutex> lock(endpointsMutex_);
  for (auto it = endpoints_.begin(); it != endpoints_.end(); ++it) {
    if (it->get() == endpoint) {
      // Gives up ownership without deleting; a pointer that is not attached is ignored.
      it->release();  // the caller takes it back
      endpoints_.erase(it);
      return;
    }
  }
}

OpalEndPoint *OpalManager::FindEndPoint(const std::string &prefix) const {
  std::lock_guard<std::mutex> lock(endpointsMutex_);
  for (auto &e : endpoints_)
    if (plat::EqualNoCase(e->GetPrefixName(), prefix)) return e.get();
  return nullptr;
}

std::vector<OpalEndPoint *> OpalManager::GetEndPoints() const {
  std::lock_guard<std::mutex> lock(endpointsMutex_);
  std::vector<OpalEndPoint *> result;
  // The manager keeps ownership of the endpoints whose raw pointers are returned.
  for (auto &e : endpoints_) result.push_back(e.get());
  return result;
}

// ---------------------------------------------------------------- calls

std::shared_ptr<OpalCall> OpalManager::CreateCall() {
  auto call = std::make_shared<OpalCall>(*this);
  std::lock_guard<std::mutex> lock(callsMutex_);
  // Registered under its own token so FindCallWithLock, ClearCall and ClearAllCalls can reach it
  // until OnCallCleared removes it.
  activeCalls_[call->GetToken()] = call;
  return call;
}

bool OpalManager::SetUpCall(const std::string &partyA, const std::string &partyB, std::string &token, void *userData) {
  std::shared_ptr<OpalCall> call = CreateCall();
  // The token is set even when setup then fails and the call is cleared.
  token = call->GetToken();
  return SetUpCreatedCall(*call, partyA, partyB, userData);
}

bool OpalManager::SetUpCreatedCall(OpalCall &call, const std::string &partyA, const std::string &partyB,
                                   void *userData) {
  OPAL_TRACE(3, "OpalMan\tSet up call from " << partyA << " to " << partyB);
  call.SetPartyA(partyA);
  call.SetPartyB(partyB);
  // Only party A is dialled here. Party B is reached once that connection comes in, through
  // OnIncomingConnection.
  if (MakeConnection(call, partyA, userData)) return true;
  OPAL_TRACE(2, "OpalMan\tCould not set up call from " << partyA << " to " << partyB);
  // NumCallEndReasons serves as "no reason set yet", so a reason recorded by the failed attempt is
  // kept.
  if (call.GetCallEndReason() == OpalConnection::NumCallEndReasons)
    call.SetCallEndReason(OpalConnection::EndedByTemporaryFailure);
  call.Clear(call.GetCallEndReason());
  return false;
}

bool OpalManager::ClearCall(const std::string &token, OpalConnection::CallEndReason reason, plat::SyncPoint *sync) {
  std::shared_ptr<OpalCall> call = FindCallWithLock(token);
  // An unknown token returns false.
  if (!call) return false;
  call->Clear(reason, sync);
  return true;
}

bool OpalManager::ClearCallSynchronous(const std::string &token, OpalConnection::CallEndReason reason) {
  plat::SyncPoint sync;
  if (!ClearCall(token, reason, &sync)) return false;
  // Clear is given the sync point, and this waits until it is signalled.
  sync.Wait();
  return true;
}

void OpalManager::ClearAllCalls(OpalConnection::CallEndReason reason, bool wait) {
  std::vector<std::shared_ptr<OpalCall>> calls;
  {
    std::lock_guard<std::mutex> lock(callsMutex_);
    for (auto &[token, call] : activeCalls_) calls.push_back(call);
  }
  // Clear is called without callsMutex_ held, because clearing ends in OnCallCleared, which takes
  // that lock.
  for (auto &call : calls) call->Clear(reason);
  // Drops these references so the calls can be destroyed once removed from the map.
  calls.clear();
  if (!wait) return;
  std::unique_lock<std::mutex> lock(callsMutex_);
  // Both conditions are changed under callsMutex_ and followed by notify_all in OnCallCleared and
  // ReleaseThreadEnded.
  callsChanged_.wait(lock, [this] { return activeCalls_.empty() && releaseThreads_ == 0; });
}

void OpalManager::ReleaseThreadStarted() {
  std::lock_guard<std::mutex> lock(callsMutex_);
  ++releaseThreads_;
}

void OpalManager::ReleaseThreadEnded() {
  std::lock_guard<std::mutex> lock(callsMutex_);
  --releaseThreads_;
  // Wakes ClearAllCalls, which waits for this count to reach 0.
  callsChanged_.notify_all();
}

std::shared_ptr<OpalCall> OpalManager::FindCallWithLock(const std::string &token) const {
  std::lock_guard<std::mutex> lock(callsMutex_);
  auto it = activeCalls_.find(token);
  return it == activeCalls_.end() ? nullptr : it->second;
}

bool OpalManager::HasCall(const std::string &token) const { return FindCallWithLock(token) != nullptr; }

std::size_t OpalManager::GetCallCount() const {
  std::lock_guard<std::mutex> lock(callsMutex_);
  return activeCalls_.size();
}

std::vector<std::string> OpalManager::GetAllCalls() const {
  std::lock_guard<std::mutex> lock(callsMutex_);
  std::vector<std::string> tokens;
  for (auto &[token, call] : activeCalls_) tokens.push_back(token);
  return tokens;
}

void OpalManager::OnCallCleared(OpalCall &call) {
  OPAL_TRACE(3, "OpalMan\tCleared " << call << " with " << call.GetCallEndReason());
  // The OnClearedCall hook runs before the call leaves the map and without the lock held.
  OnClearedCall(call);
  // Declared before the lock_guard, so the lock is released first, and the call may then be
  // destroyed when keep goes out of scope.
  std::shared_ptr<OpalCall> keep;
  std::lock_guard<std::mutex> lock(callsMutex_);
  auto it = activeCalls_.find(call.GetToken());
  if (it != activeCalls_.end()) {
    keep = it->second;
    activeCalls_.erase(it);
  }
  callsChanged_.notify_all();
}

bool OpalManager::MakeConnection(OpalCall &call, const std::string &party, void *userData) {
  const auto colon = party.find(':');
  // The prefix is everything before the first colon, or the whole string: "sip:alice@host" gives
  // "sip" and "pc" gives "pc".
  const std::string prefix = colon == std::string::npos ? party : party.substr(0, colon);
  OpalEndPoint *endpoint = FindEndPoint(prefix);
  if (!endpoint) {
    OPAL_TRACE(1, "OpalMan\tCould not find endpoint for protocol \"" << prefix << "\" of " << party);
    return false;
  }
  return endpoint->MakeConnection(call, party, userData);
}

// ---------------------------------------------------------------- events

bool OpalManager::OnIncomingConnection(OpalConnection &connection) {
  OpalCall &call = connection.GetCall();
  // Once the call already has another party there is nothing to route.
  if (call.GetOtherPartyConnection(connection)) return true;

  std::string destination = call.GetPartyB();
  const auto colon = destination.find(':');
  // Party B is used as given only if it is non-empty and its prefix names an attached endpoint.
  // Otherwise the route table decides.
  if (destination.empty() || colon == std::string::npos || !FindEndPoint(destination.substr(0, colon)))
    destination = OnRouteConnection(connection);
  if (destination.empty()) {
    OPAL_TRACE(2, "OpalMan\tNo route for " << connection);
    // Returning false tells the endpoint the incoming connection has nowhere to go.
    return false;
  }
  OPAL_TRACE(3, "OpalMan\tRouting " << connection << " to " << destination);
  return MakeConnection(call, destination);
}

std::string OpalManager::OnRouteConnection(OpalConnection &connection) {
  std::string address = connection.GetCall().GetPartyB();
  // Falls back to the address the connection was dialled to when no party B was set.
  if (address.empty()) address = connection.GetDestinationAddress();
  return ApplyRouteTable(connection.GetEndPoint().GetPrefixName(), address);
}

OpalConnection::AnswerCallResponse OpalManager::OnAnswerCall(OpalConnection &, const std::string &) {
  // By default, answering is deferred rather than accepted or refused.
  return OpalConnection::AnswerCallDeferred;
}

void OpalManager::OnAlerting(OpalConnection &connection) { connection.GetCall().OnAlerting(connection); }
void OpalManager::OnConnected(OpalConnection &connection) { connection.GetCall().OnConnected(connection); }
void OpalManager::OnEstablished(OpalConnection &connection) { connection.GetCall().OnEstablished(connection); }
void OpalManager::OnReleased(OpalConnection &connection) { connection.GetCall().OnReleased(connection); }
void OpalManager::OnEstablishedCall(OpalCall &) {}
void OpalManager::OnClearedCall(OpalCall &) {}

bool OpalManager::OnOpenMediaStream(OpalConnection &connection, OpalMediaStream &stream) {
  // Only source streams are patched to the other party; sink streams are accepted without further
  // work.
  if (stream.IsSource()) return connection.GetCall().PatchMediaStreams(connection, stream);
  return true;
}

void OpalManager::OnClosedMediaStream(const OpalMediaStream &) {}

OpalMediaPatch *OpalManager::CreateMediaPatch(OpalMediaStream &source) { return new OpalMediaPatch(source); }

void OpalManager::OnUserInputString(OpalConnection &connection, const std::string &value) {
  connection.GetCall().OnUserInputString(connection, value);
}

void OpalManager::OnUserInputTone(OpalConnection &connection, char tone, unsigned duration) {
  connection.GetCall().OnUserInputTone(connection, tone, duration);
}

bool OpalManager::CreateVideoOutputDevice(const OpalConnection &, const OpalMediaFormat &, bool, PVideoOutputDevice *&device,
                                          bool &autoDelete) {
  // By default no video output device is made and false is returned.
  device = nullptr;
  autoDelete = false;
  return false;
}

bool OpalManager::IsMediaBypassPossible(const OpalConnection &, const OpalConnection &, unsigned) const { return false; }

void OpalManager::AdjustMediaFormats(const OpalConnection &, OpalMediaFormatList &mediaFormats) const {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  // Masked formats are removed before the rest are reordered, both under the settings lock.
  mediaFormats.Remove(mediaFormatMask_);
  mediaFormats.Reorder(mediaFormatOrder_);
}

// ---------------------------------------------------------------- route table

bool OpalManager::AddRouteEntry(const std::string &spec) {
  // The spec is split at the first '=', so a destination may itself contain '='; for example
  // "pc:.*=sip:<da>@host".
  const auto equals = spec.find('=');
  if (equals == std::string::npos) {
    OPAL_TRACE(1, "OpalMan\tInvalid route table entry: \"" << spec << '"');
    return false;
  }
  RouteEntry entry;
  entry.pattern = plat::Trim(spec.substr(0, equals));
  entry.destination = plat::Trim(spec.substr(equals + 1));
  // An empty pattern is rejected without a trace.
  if (entry.pattern.empty()) return false;
  try {
    // Matching is ECMAScript and case-insensitive. ApplyRouteTable uses regex_match, so the
    // pattern must cover the whole search string.
    entry.expression = std::regex(entry.pattern, std::regex::ECMAScript | std::regex::icase);
  } catch (const std::regex_error &) {
    OPAL_TRACE(1, "OpalMan\tInvalid regular expression in route table entry: \"" << spec << '"');
    return false;
  }
  std::lock_guard<std::mutex> lock(settingsMutex_);
  routeTable_.push_back(std::move(entry));
  return true;
}

bool OpalManager::SetRouteTable(const std::vector<std::string> &specs) {
  {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    routeTable_.clear();
  }
  bool ok = true;
  // Each valid entry is kept even when others fail; the result is false if any spec was rejected.
  for (auto &spec : specs)
    if (!AddRouteEntry(spec)) ok = false;
  return ok;
}

std::vector<std::string> OpalManager::GetRouteTable() const {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  std::vector<std::string> result;
  for (auto &e : routeTable_) result.push_back(e.pattern + '=' + e.destination);
  return result;
}

std::string OpalManager::ApplyRouteTable(const std::string &proto, const std::string &address) const {
  // The search string is "proto:address". With proto "pc", address "1234" and the entry above, the
  // result is "sip:1234@host".
  const std::string search = proto + ':' + address;
  std::lock_guard<std::mutex> lock(settingsMutex_);
  // Entries are tried in the order they were added, and the first match wins.
  for (auto &entry : routeTable_) {
    if (std::regex_match(search, entry.expression)) {
      OPAL_TRACE(4, "OpalMan\tRoute " << search << " matched " << entry.pattern);
      return plat::ReplaceAll(entry.destination, "<da>", address);
    }
  }
  // An empty result means no route, which OnIncomingConnection reports as a failure.
  return std::string();
}

// ---------------------------------------------------------------- settings

void OpalManager::SetDefaultUserName(const std::string &name) {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  defaultUserName_ = name;
}

std::string OpalManager::GetDefaultUserName() const {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  return defaultUserName_;
}

void OpalManager::SetDefaultDisplayName(const std::string &name) {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  defaultDisplayName_ = name;
}

std::string OpalManager::GetDefaultDisplayName() const {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  return defaultDisplayName_;
}

void OpalManager::SetMediaFormatOrder(const std::vector<std::string> &order) {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  mediaFormatOrder_ = order;
}

std::vector<std::string> OpalManager::GetMediaFormatOrder() const {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  return mediaFormatOrder_;
}

void OpalManager::SetMediaFormatMask(const std::vector<std::string> &mask) {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  mediaFormatMask_ = mask;
}

std::vector<std::string> OpalManager::GetMediaFormatMask() const {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  return mediaFormatMask_;
}

void OpalManager::SetAudioJitterDelay(unsigned minDelay, unsigned maxDelay) {
  // The range is clamped to 10..1000 ms: (5, 2000) gives 10..1000, (300, 100) gives 300..300, and
  // (1500, 0) gives 1000..1000 through the final check.
  if (minDelay < 10) minDelay = 10;
  if (maxDelay < minDelay) maxDelay = minDelay;
  if (maxDelay > 1000) maxDelay = 1000;
  if (minDelay > maxDelay) minDelay = maxDelay;
  minAudioJitterDelay_ = minDelay;
  maxAudioJitterDelay_ = maxDelay;
}

void OpalManager::SetRtpIpPorts(std::uint16_t base, std::uint16_t max) {
  // A maximum below the base is raised to the base, giving a single port.
  if (max < base) max = base;
  rtpIpPortBase_ = base;
  rtpIpPortMax_ = max;
}

void OpalManager::SetNatMethodFactory(NatMethodFactory factory) {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  natMethodFactory_ = std::move(factory);
}

void OpalManager::SetSTUNServer(const std::string &server) {
  NatMethodFactory factory;
  {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    stunServer_ = server;
    // The old method is dropped at once, so with an empty server or no factory none is left.
    natMethod_.reset();
    factory = natMethodFactory_;
  }
  if (server.empty() || !factory) return;
  // Building the method tests the NAT, which may take seconds: not under the lock.
  std::shared_ptr<plat::NatMethod> method = factory(server);
  if (method) {
    OPAL_TRACE(2, "OpalMan\tSTUN server \"" << server << "\" replies " << method->GetNatTypeName(false));
  }
  std::lock_guard<std::mutex> lock(settingsMutex_);
  // Stores the result only if no other server was set while it was being built, so an earlier,
  // slower lookup cannot replace a newer one.
  if (stunServer_ == server) natMethod_ = std::move(method);
}

void OpalManager::SetNatMethod(std::shared_ptr<plat::NatMethod> method) {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  natMethod_ = std::move(method);
}

std::shared_ptr<plat::NatMethod> OpalManager::GetNatMethod(const plat::Address &remote) const {
  // Loopback peers get no NAT method. An invalid address falls through and gets the stored one.
  if (remote.IsValid() && remote.IsLoopback()) return nullptr;
  std::lock_guard<std::mutex> lock(settingsMutex_);
  return natMethod_;
}

bool OpalManager::TranslateIPAddress(plat::Address &localAddress, const plat::Address &remoteAddress) {
  // Translation applies only when a translation address is set, the local address is private (RFC
  // 1918), and the remote is neither private nor loopback.
  if (!translationAddress_.IsValid() || !localAddress.IsRFC1918()) return false;
  if (remoteAddress.IsRFC1918() || remoteAddress.IsLoopback()) return false;
  localAddress = translationAddress_;
  return true;
}

std::string OpalManager::GetSTUNServer() const {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  return stunServer_;
}
