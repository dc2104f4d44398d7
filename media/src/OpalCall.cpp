/*
 * Tracks the connections of one call and relays each one's events (set-up, alerting, connect,
 * establish, release, user input) to the others. The connection list sits under mutex_, and most
 * handlers take a copy of it first so they can call into other connections without holding that
 * lock. Once at least two connections are each between Connected and Releasing, audio source
 * streams are opened between them. Once every connection is Established, media is started and the
 * manager told, a single time. Releasing the last connection marks the call cleared, which tells
 * the manager and signals every sync point registered through Clear.
 */
#include "media/OpalCall.h"

#include "MediaTrace.h"
#include "media/OpalEndPoint.h"
#include "media/OpalManager.h"
#include "media/OpalMediaPatch.h"
#include "media/OpalTranscoder.h"

#include <random>
#include <sstream>

namespace {

// Builds a token from a random 64-bit number in hex, a dash, and a decimal counter, e.g. "1f3a-7".
// The generator and counter are statics shared by every call, so the mutex serialises them.
std::string NewCallToken() {
  static std::mutex m;
  static std::mt19937_64 gen{std::random_device{}()};
  static unsigned long counter = 0;
  std::lock_guard<std::mutex> lock(m);
  std::ostringstream s;
  s << std::hex << gen() << '-' << std::dec << ++counter;
  return s.str();
}

}  // namespace

OpalCall::OpalCall(OpalManager &manager)
    : manager_(manager), myToken_(NewCallToken()), startTime_(std::chrono::system_clock::now()) {
  OPAL_TRACE(3, "Call\tCreated " << myToken_);
}

OpalCall::~OpalCall() { OPAL_TRACE(3, "Call\tDestroyed " << myToken_); }

// An index at or past the end gives null rather than failing.
std::shared_ptr<OpalConnection> OpalCall::GetConnection(std::size_t index) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return index < connections_.size() ? connections_[index] : nullptr;
}

std::size_t OpalCall::GetConnectionCount() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return connections_.size();
}

// Returns the first connection that is not the given one, or null if it is alone; with three or
// more connections only that first other one is returned.
std::shared_ptr<OpalConnection> OpalCall::GetOtherPartyConnection(const OpalConnection &connection) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto &c : connections_)
    if (c.get() != &connection) return c;
  return nullptr;
}

// Adding a connection that is already in the list does nothing.
void OpalCall::AddConnection(const std::shared_ptr<OpalConnection> &connection) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto &c : connections_)
    if (c == connection) return;
  connections_.push_back(connection);
}

// Returns a copy so that callers can call into the other connections after mutex_ is released.
std::vector<std::shared_ptr<OpalConnection>> OpalCall::OtherConnections(const OpalConnection &connection) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<std::shared_ptr<OpalConnection>> others;
  for (auto &c : connections_)
    if (c.get() != &connection) others.push_back(c);
  return others;
}

// Only connections still in the uninitialised phase are set up; the result is true if at least one
// of them accepted set-up.
bool OpalCall::OnSetUp(OpalConnection &connection) {
  const std::vector<std::shared_ptr<OpalConnection>> others = OtherConnections(connection);
  bool ok = false;
  for (auto &c : others)
    if (c->GetPhase() == OpalConnection::UninitialisedPhase && c->SetUpConnection()) ok = true;
  return ok;
}

void OpalCall::OnAlerting(OpalConnection &connection) {
  const std::vector<std::shared_ptr<OpalConnection>> others = OtherConnections(connection);
  for (auto &c : others) c->SetAlerting(connection.GetRemotePartyName(), false);
}

bool OpalCall::OnConnected(OpalConnection &connection) {
  std::vector<std::shared_ptr<OpalConnection>> all;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    all = connections_;
  }
  bool ok = false;
  for (auto &c : all)
    if (c.get() != &connection && c->SetConnected()) ok = true;

  // Media opens only when there are two or more connections and each is between Connected and
  // Releasing, e.g. one Connected plus one Alerting leaves allConnected false.
  bool allConnected = all.size() >= 2;
  for (auto &c : all) {
    const auto phase = c->GetPhase();
    if (phase < OpalConnection::ConnectedPhase || phase >= OpalConnection::ReleasingPhase) allConnected = false;
  }
  if (allConnected) OpenSourceMediaStreams(connection, connection.GetMediaFormats(), OpalMediaFormat::DefaultAudioSessionID);
  return ok;
}

void OpalCall::OnEstablished(OpalConnection &connection) {
  std::vector<std::shared_ptr<OpalConnection>> all;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    all = connections_;
  }
  if (all.size() < 2) return;
  for (auto &c : all)
    if (c->GetPhase() != OpalConnection::EstablishedPhase) return;
  // exchange lets only the first caller that sees every connection Established start media and
  // notify the manager, even if several get here at once.
  if (isEstablished_.exchange(true)) return;
  for (auto &c : all) c->StartMediaStreams();
  manager_.OnEstablishedCall(*this);
}

void OpalCall::OnReleased(OpalConnection &connection) {
  std::vector<std::shared_ptr<OpalConnection>> others;
  std::shared_ptr<OpalConnection> keep;
  bool last = false;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      if (it->get() == &connection) {
        // keep holds the removed connection alive until this method returns, because erase drops
        // the list's own reference.
        keep = *it;
        connections_.erase(it);
        break;
      }
    }
    others = connections_;
    last = connections_.empty();
    // The first released party's name is kept so that GetRemoteParty can still answer after the
    // list empties.
    if (remoteParty_.empty()) remoteParty_ = connection.GetRemotePartyName();
  }
  // The call keeps only the first reason it is given; the remaining connections are then released
  // with the releasing connection's reason.
  SetCallEndReason(connection.GetCallEndReason());
  for (auto &c : others) c->Release(connection.GetCallEndReason());
  if (last) MarkCleared();
}

// Runs once. The waiting sync points are taken out under the lock and signalled only after the
// manager has been told.
void OpalCall::MarkCleared() {
  if (isCleared_.exchange(true)) return;
  std::vector<plat::SyncPoint *> syncs;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    syncs.swap(clearedSyncs_);
  }
  manager_.OnCallCleared(*this);
  for (auto *s : syncs) s->Signal();
}

bool OpalCall::OpenSourceMediaStreams(OpalConnection &connection, const OpalMediaFormatList &mediaFormats,
                                      unsigned sessionID) {
  const std::vector<std::shared_ptr<OpalConnection>> others = OtherConnections(connection);
  bool opened = false;
  // For each other connection this opens two sources: one on that connection in a format this one
  // takes, and one on this connection in a format that connection takes.
  for (auto &c : others) {
    // Towards the connection, in a format it takes...
    if (c->OpenSourceMediaStream(mediaFormats, sessionID)) opened = true;
    // ...and from it, in a format the other side takes.
    if (connection.OpenSourceMediaStream(c->GetMediaFormats(), sessionID)) opened = true;
  }
  return opened;
}

// Creates a patch for the source and adds a sink on each other connection. If no sink can be
// added, the source gives up the patch and false is returned.
bool OpalCall::PatchMediaStreams(OpalConnection &connection, OpalMediaStream &source) {
  // The sinks opened here stay in their connections' lists until the patch is set.
  std::lock_guard<std::recursive_mutex> streamsLock(mediaStreamsMutex_);
  const std::vector<std::shared_ptr<OpalConnection>> others = OtherConnections(connection);
  std::shared_ptr<OpalMediaPatch> patch(manager_.CreateMediaPatch(source));
  if (!patch) return false;
  source.SetOwnedPatch(patch);
  OpalMediaPatch *p = patch.get();
  bool any = false;
  for (auto &c : others) {
    OpalMediaStream *sink = c->OpenSinkMediaStream(source);
    if (!sink) continue;
    // A sink that the patch will not add is skipped, and no RFC 2833 filter is attached to it.
    if (!p->AddSink(*sink, connection.GetRTPPayloadMap())) continue;
    c->AttachRFC2833HandlerToPatch(*sink);
    any = true;
  }
  if (!any) {
    OPAL_TRACE(2, "Call\tNo sink for source " << source << " of " << connection);
    source.SetOwnedPatch(nullptr);
    return false;
  }
  // The source gets its RFC 2833 filter only after at least one sink has been added, and before
  // the patch starts.
  connection.AttachRFC2833HandlerToPatch(source);
  return p->Start();
}

OpalMediaFormatList OpalCall::GetMediaFormats(const OpalConnection &connection) const {
  const std::vector<std::shared_ptr<OpalConnection>> others = OtherConnections(connection);
  // A party on raw PCM (the PC side) takes every format a transcoder reaches
  // from it, so the list is what can go on the wire, not only its own formats.
  OpalMediaFormatList formats;
  for (auto &c : others) formats += OpalTranscoder::GetPossibleFormats(c->GetMediaFormats());
  return formats;
}

// Only the first other connection is compared with this one.
bool OpalCall::IsMediaBypassPossible(const OpalConnection &connection, unsigned sessionID) const {
  auto other = GetOtherPartyConnection(connection);
  return other && manager_.IsMediaBypassPossible(connection, *other, sessionID);
}

void OpalCall::OnUserInputString(OpalConnection &connection, const std::string &value) {
  const std::vector<std::shared_ptr<OpalConnection>> others = OtherConnections(connection);
  for (auto &c : others) c->SendUserInputString(value);
}

void OpalCall::OnUserInputTone(OpalConnection &connection, char tone, unsigned duration) {
  const std::vector<std::shared_ptr<OpalConnection>> others = OtherConnections(connection);
  for (auto &c : others) {
    // The receiving side first takes on the sender's input mode, so the tone is forwarded the same
    // way it came in.
    c->SetSendUserInputMode(connection.GetSendUserInputMode());
    c->SendUserInputTone(tone, duration);
  }
}

// A sync point is signalled straight away if the call is already cleared; otherwise it is held
// until MarkCleared runs. With no connections the call is cleared here; otherwise it clears when
// the last release is reported.
void OpalCall::Clear(OpalConnection::CallEndReason reason, plat::SyncPoint *sync) {
  std::vector<std::shared_ptr<OpalConnection>> all;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (sync) {
      if (isCleared_) {
        sync->Signal();
        sync = nullptr;
      } else {
        clearedSyncs_.push_back(sync);
      }
    }
    all = connections_;
  }
  SetCallEndReason(reason);
  if (all.empty()) {
    MarkCleared();
    return;
  }
  for (auto &c : all) c->Release(reason);
}

std::string OpalCall::GetRemoteParty() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A name saved at release is preferred; otherwise the first connection with a non-empty name
  // answers, else the result is empty.
  if (!remoteParty_.empty()) return remoteParty_;
  for (auto &c : connections_)
    if (!c->GetRemotePartyName().empty()) return c->GetRemotePartyName();
  return std::string();
}

// NumCallEndReasons marks the reason as unset, so the compare-exchange succeeds only for the first
// reason given.
void OpalCall::SetCallEndReason(OpalConnection::CallEndReason reason) {
  auto expected = OpalConnection::NumCallEndReasons;
  callEndReason_.compare_exchange_strong(expected, reason);
}

void OpalCall::PrintOn(std::ostream &strm) const { strm << "Call[" << myToken_ << ']'; }

std::ostream &operator<<(std::ostream &strm, const OpalCall &call) {
  call.PrintOn(strm);
  return strm;
}
