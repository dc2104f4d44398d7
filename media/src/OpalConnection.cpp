/*
 * Implements one party of a call: its phase from set-up to release, its media streams and RTP
 * sessions, and user input. Most events go straight to the endpoint, while end reasons are also
 * passed up to the call, and the call's media-streams lock orders media work across connections.
 * Release moves the phase to Releasing only once and runs OnReleased on a new thread that holds a
 * shared reference, or on the caller's thread if spawning fails. A stream is picked by
 * SelectFormats, built over the session's RTP, opened, added to the list and offered to the
 * endpoint, which may refuse it.
 */
#include "media/OpalConnection.h"

#include "MediaTrace.h"
#include "media/OpalCall.h"
#include "media/OpalEndPoint.h"
#include "media/OpalManager.h"
#include "media/OpalMediaPatch.h"
#include "media/OpalTranscoder.h"
#include "media/OpalTransport.h"

#include "platform/Thread.h"

#include <algorithm>
#include <limits>

namespace {

// Indexed by Phases; operator<< checks the range before looking up a name.
const char *const PhaseNames[] = {"Uninitialised", "SetUp", "Alerting", "Connected", "Established", "Releasing", "Released"};

// Indexed by CallEndReason in enum order; values outside 0 to NumCallEndReasons-1 print as
// EndedWithNoReason.
const char *const ReasonNames[] = {
    "EndedByLocalUser",        "EndedByNoAccept",        "EndedByAnswerDenied",   "EndedByRemoteUser",
    "EndedByRefusal",          "EndedByNoAnswer",        "EndedByCallerAbort",    "EndedByTransportFail",
    "EndedByConnectFail",      "EndedByGatekeeper",      "EndedByNoUser",         "EndedByNoBandwidth",
    "EndedByCapabilityExchange", "EndedByCallForwarded", "EndedBySecurityDenial", "EndedByLocalBusy",
    "EndedByLocalCongestion",  "EndedByRemoteBusy",      "EndedByRemoteCongestion", "EndedByUnreachable",
    "EndedByNoEndPoint",       "EndedByOffline",         "EndedByTemporaryFailure", "EndedByDurationLimit"};

// A format qualifies only if it is valid, its default session is this one, and it is not the RFC
// 2833 format.
bool UsableFormat(const OpalMediaFormat &format, unsigned sessionID) {
  return format.IsValid() && format.GetDefaultSessionID() == sessionID && !(format == OPAL_RFC2833);
}

// Either the formats are equal or a transcoder exists between them.
bool CanConvert(const OpalMediaFormat &src, const OpalMediaFormat &dst) {
  return src == dst || OpalTranscoder::HasTranscoder(src, dst);
}

}  // namespace

// Picks the source and destination formats for a stream of the session: the
// pair whose coded side comes earliest in its list (the side that is not raw
// PCM states the preference), ties going by the source list.
static bool SelectFormats(unsigned sessionID, const OpalMediaFormatList &srcFormats,
                          const OpalMediaFormatList &dstFormats, OpalMediaFormat &srcFormat,
                          OpalMediaFormat &dstFormat) {
  std::size_t best = std::numeric_limits<std::size_t>::max();
  for (std::size_t s = 0; s < srcFormats.size(); ++s) {
    if (!UsableFormat(srcFormats[s], sessionID)) continue;
    for (std::size_t d = 0; d < dstFormats.size(); ++d) {
      if (!UsableFormat(dstFormats[d], sessionID) || !CanConvert(srcFormats[s], dstFormats[d])) continue;
      // rank is the coded side's index times 1000 plus the other index. For example, a raw source
      // at s=0 with a coded destination at d=2 gives 2000, which beats s=1, d=3 at 3001.
      const std::size_t rank = (srcFormats[s].IsRawPCM() ? d : s) * 1000 + (srcFormats[s].IsRawPCM() ? s : d);
      if (rank < best) {
        best = rank;
        srcFormat = srcFormats[s];
        dstFormat = dstFormats[d];
      }
    }
  }
  // Returns false when no pair qualifies; srcFormat and dstFormat are then left unchanged.
  return best != std::numeric_limits<std::size_t>::max();
}

// callRef_ is filled only if the call is already owned by a shared_ptr. Tones that the RFC 2833
// handler receives are reported through OnUserInputTone.
OpalConnection::OpalConnection(OpalCall &call, OpalEndPoint &endpoint, const std::string &token)
    : ownerCall_(call),
      callRef_(call.weak_from_this().lock()),
      endpoint_(endpoint),
      callToken_(token),
      startTime_(std::chrono::system_clock::now()),
      rfc2833Handler_(std::make_unique<OpalRFC2833Proto>()) {
  rfc2833Handler_->SetReceiveNotifier([this](char tone, unsigned duration) { OnUserInputTone(tone, duration); });
  localPartyName_ = endpoint.GetManager().GetDefaultUserName();
  displayName_ = endpoint.GetManager().GetDefaultDisplayName();
  OPAL_TRACE(3, "OpalCon\tCreated connection " << token);
}

OpalConnection::~OpalConnection() {
  CloseMediaStreams();
  OPAL_TRACE(3, "OpalCon\tDestroyed connection " << callToken_);
}

// Only the first reason is stored, and only that first one is passed on to the call.
void OpalConnection::SetCallEndReason(CallEndReason reason) {
  CallEndReason expected = NumCallEndReasons;
  if (callEndReason_.compare_exchange_strong(expected, reason)) ownerCall_.SetCallEndReason(reason);
}

std::string OpalConnection::GetDestinationAddress() { return "*"; }

bool OpalConnection::OnIncomingConnection() { return endpoint_.OnIncomingConnection(*this); }

OpalConnection::AnswerCallResponse OpalConnection::OnAnswerCall(const std::string &callerName) {
  return endpoint_.OnAnswerCall(*this, callerName);
}

void OpalConnection::AnsweringCall(AnswerCallResponse response) {
  if (IsReleased()) return;
  // Pending alerts without media and AlertWithMedia alerts with it; any other value is ignored.
  switch (response) {
    case AnswerCallNow: SetConnected(); break;
    case AnswerCallDenied: Release(EndedByAnswerDenied); break;
    case AnswerCallPending: SetAlerting(localPartyName_, false); break;
    case AnswerCallAlertWithMedia: SetAlerting(localPartyName_, true); break;
    default: break;
  }
}

void OpalConnection::OnAlerting() { endpoint_.OnAlerting(*this); }

void OpalConnection::OnConnected() {
  // A default time_point means unset, so the connect time is taken on the first OnConnected only.
  if (connectedTime_ == std::chrono::system_clock::time_point{}) connectedTime_ = std::chrono::system_clock::now();
  endpoint_.OnConnected(*this);
}

void OpalConnection::OnEstablished() { endpoint_.OnEstablished(*this); }

void OpalConnection::Release(CallEndReason reason) {
  // The compare-exchange loop lets one caller move the phase below Releasing up to Releasing;
  // every later or concurrent caller returns here, so the release work runs once.
  Phases current = phase_;
  do {
    if (current >= ReleasingPhase) return;
  } while (!phase_.compare_exchange_weak(current, ReleasingPhase));
  SetCallEndReason(reason);
  OPAL_TRACE(3, "OpalCon\tReleasing " << *this << " with " << reason);

  // Without an owning shared_ptr OnReleased runs inline. Otherwise the thread holds self, so the
  // connection outlives it.
  std::shared_ptr<OpalConnection> self = weak_from_this().lock();
  if (!self) {
    OnReleased();
    return;
  }
  OpalManager &manager = endpoint_.GetManager();
  // The manager counts release threads. ReleaseThreadEnded is called on both the thread path and
  // the failed-spawn path, so the count stays balanced.
  manager.ReleaseThreadStarted();
  const bool spawned = plat::Thread::Spawn(
      [self, &manager]() mutable {
        self->OnReleased();
        self.reset();
        manager.ReleaseThreadEnded();
      },
      "OnRelease");
  if (!spawned) {
    OnReleased();
    manager.ReleaseThreadEnded();
  }
}

void OpalConnection::OnReleased() {
  OPAL_TRACE(3, "OpalCon\tOnReleased " << *this);
  CloseMediaStreams();
  // The phase becomes Released only after the streams are closed, and before the endpoint is told.
  phase_ = ReleasedPhase;
  endpoint_.OnReleased(*this);
}

// ---------------------------------------------------------------- media

// Opening and patching run under the call's media-streams lock, which
// orders them against every other connection of the call; this connection's
// own lock guards only the list and is not held while the endpoint is told,
// since patching a source opens sinks on the other connections.
bool OpalConnection::OpenSourceMediaStream(const OpalMediaFormatList &mediaFormats, unsigned sessionID) {
  std::lock_guard<std::recursive_mutex> callLock(ownerCall_.GetMediaStreamsMutex());
  if (IsReleased()) return false;
  // An open source stream for the session already counts as success.
  if (GetMediaStream(sessionID, true)) return true;
  OpalMediaFormat srcFormat, dstFormat;
  // This connection's formats act as the source list and the given formats as the destination
  // list.
  if (!SelectFormats(sessionID, GetMediaFormats(), mediaFormats, srcFormat, dstFormat)) {
    OPAL_TRACE(2, "OpalCon\tOpenSourceMediaStream, no format in common for session " << sessionID
                                                                                 << " with " << mediaFormats);
    return false;
  }
  OpalMediaStream *stream = CreateMediaStream(srcFormat, sessionID, true);
  if (!stream) {
    OPAL_TRACE(1, "OpalCon\tCreateMediaStream returned nothing for " << srcFormat);
    return false;
  }
  if (!stream->Open()) {
    OPAL_TRACE(1, "OpalCon\tSource media stream " << srcFormat << " did not open");
    // A stream that does not open is deleted here; once passed to AddMediaStream, it is owned by
    // the list.
    delete stream;
    return false;
  }
  if (!AddMediaStream(stream)) return false;
  OPAL_TRACE(3, "OpalCon\tOpened source stream " << *stream << " towards " << dstFormat);
  return true;
}

OpalMediaStream *OpalConnection::OpenSinkMediaStream(OpalMediaStream &source) {
  std::lock_guard<std::recursive_mutex> callLock(ownerCall_.GetMediaStreamsMutex());
  if (IsReleased()) return nullptr;
  const unsigned sessionID = source.GetSessionID();
  // An existing sink is reused only while it has no patch; one that already has a patch gives
  // null, so it is not added to a second patch.
  if (OpalMediaStream *existing = GetMediaStream(sessionID, false)) return existing->GetPatch() ? nullptr : existing;
  OpalMediaFormatList own = GetMediaFormats();
  OpalMediaFormat srcFormat, dstFormat;
  // The source's single format is matched against this connection's list, and dstFormat becomes
  // the sink's format.
  if (!SelectFormats(sessionID, OpalMediaFormatList(source.GetMediaFormat()), own, srcFormat, dstFormat)) {
    OPAL_TRACE(2, "OpalCon\tOpenSinkMediaStream, no format for " << source.GetMediaFormat() << " in " << own);
    return nullptr;
  }
  OpalMediaStream *stream = CreateMediaStream(dstFormat, sessionID, false);
  if (!stream) return nullptr;
  if (!stream->Open()) {
    delete stream;
    return nullptr;
  }
  return AddMediaStream(stream) ? stream : nullptr;
}

// The stream goes into the list before the endpoint sees it, and the list then owns it. If the
// endpoint refuses it, it is taken out under the lock, closed outside the lock, and false is
// returned.
bool OpalConnection::AddMediaStream(OpalMediaStream *stream) {
  {
    std::lock_guard<std::recursive_mutex> lock(mediaMutex_);
    mediaStreams_.emplace_back(stream);
  }
  if (OnOpenMediaStream(*stream)) return true;
  std::unique_ptr<OpalMediaStream> refused;
  {
    std::lock_guard<std::recursive_mutex> lock(mediaMutex_);
    auto it = std::find_if(mediaStreams_.begin(), mediaStreams_.end(), [&](const auto &s) { return s.get() == stream; });
    if (it != mediaStreams_.end()) {
      refused = std::move(*it);
      mediaStreams_.erase(it);
    }
  }
  if (refused) refused->Close();
  return false;
}

OpalMediaStream *OpalConnection::CreateMediaStream(const OpalMediaFormat &mediaFormat, unsigned sessionID,
                                                   bool isSource) {
  // Without an RTP session for the ID no stream is made, and the callers treat null as failure.
  if (RTP_Session *session = GetSession(sessionID))
    return new OpalRTPMediaStream(mediaFormat, isSource, *session, GetMinAudioJitterDelay(), GetMaxAudioJitterDelay());
  return nullptr;
}

bool OpalConnection::OnOpenMediaStream(OpalMediaStream &stream) { return endpoint_.OnOpenMediaStream(*this, stream); }

void OpalConnection::OnClosedMediaStream(const OpalMediaStream &stream) { endpoint_.OnClosedMediaStream(stream); }

bool OpalConnection::IsMediaBypassPossible(unsigned sessionID) const {
  return ownerCall_.IsMediaBypassPossible(*this, sessionID);
}

// Only open streams match.
OpalMediaStream *OpalConnection::GetMediaStream(unsigned sessionID, bool source) const {
  std::lock_guard<std::recursive_mutex> lock(mediaMutex_);
  for (auto &s : mediaStreams_)
    if (s->GetSessionID() == sessionID && s->IsSource() == source && s->IsOpen()) return s.get();
  return nullptr;
}

std::vector<OpalMediaStream *> OpalConnection::GetMediaStreams() const {
  std::lock_guard<std::recursive_mutex> lock(mediaMutex_);
  std::vector<OpalMediaStream *> result;
  for (auto &s : mediaStreams_) result.push_back(s.get());
  return result;
}

void OpalConnection::StartMediaStreams() {
  std::lock_guard<std::recursive_mutex> lock(mediaMutex_);
  for (auto &s : mediaStreams_)
    if (s->IsSource()) s->Start();
}

// Streams are taken out under the call's lock and then this connection's lock, in the same order
// the open paths use. They are closed after both locks are released, and only those whose Close
// returns true are reported to the endpoint.
void OpalConnection::CloseMediaStreams() {
  std::vector<std::unique_ptr<OpalMediaStream>> streams;
  {
    // A stream being opened and patched is complete before it is taken.
    std::lock_guard<std::recursive_mutex> callLock(ownerCall_.GetMediaStreamsMutex());
    std::lock_guard<std::recursive_mutex> lock(mediaMutex_);
    streams.swap(mediaStreams_);
  }
  for (auto &s : streams) {
    if (s->Close()) OnClosedMediaStream(*s);
  }
}

void OpalConnection::AdjustMediaFormats(OpalMediaFormatList &mediaFormats) const {
  endpoint_.GetManager().AdjustMediaFormats(*this, mediaFormats);
}

unsigned OpalConnection::GetMinAudioJitterDelay() const { return endpoint_.GetManager().GetMinAudioJitterDelay(); }
unsigned OpalConnection::GetMaxAudioJitterDelay() const { return endpoint_.GetManager().GetMaxAudioJitterDelay(); }

// ---------------------------------------------------------------- RTP

RTP_Session *OpalConnection::UseSession(const OpalTransport &transport, unsigned sessionID, RTP_UserData *userData) {
  // The user data is owned here. It goes to a session only if that session has none yet; otherwise
  // it is deleted on return.
  std::unique_ptr<RTP_UserData> data(userData);
  if (RTP_Session *session = rtpSessions_.UseSession(sessionID)) {
    if (data && !session->GetUserData()) session->SetUserData(data.release());
    return session;
  }
  plat::Address local;
  if (!transport.GetLocalAddress().GetIpAddress(local)) {
    OPAL_TRACE(1, "OpalCon\tTransport " << transport.GetLocalAddress() << " has no IP address for RTP");
    return nullptr;
  }
  OpalManager &manager = endpoint_.GetManager();
  plat::Address remote;
  transport.GetRemoteAddress().GetIpAddress(remote);
  const std::shared_ptr<plat::NatMethod> nat = manager.GetNatMethod(remote);
  auto rtp = std::make_unique<RTP_UDP>(sessionID);
  // The local port is taken from the manager's RTP port range, using the NAT method chosen for the
  // remote address; if the open fails, null is returned.
  if (!rtp->Open(local, manager.GetRtpIpPortBase(), manager.GetRtpIpPortMax(), nat.get())) return nullptr;
  if (data) rtp->SetUserData(data.release());
  RTP_Session *result = rtp.get();
  // If AddSession refuses the new session, it is discarded, and whatever UseSession now finds for
  // the ID is returned.
  if (!rtpSessions_.AddSession(std::move(rtp))) return rtpSessions_.UseSession(sessionID);
  OPAL_TRACE(3, "OpalCon\tCreated RTP session " << sessionID << " on " << local);
  return result;
}

void OpalConnection::ReleaseSession(unsigned sessionID, bool clearAll) { rtpSessions_.ReleaseSession(sessionID, clearAll); }

bool OpalConnection::GetMediaInformation(unsigned sessionID, MediaInformation &info) const {
  const auto *rtp = dynamic_cast<const RTP_UDP *>(GetSession(sessionID));
  // Only a UDP session with a non-zero local data port yields information.
  if (!rtp || rtp->GetLocalDataPort() == 0) return false;
  info.data = OpalTransportAddress(rtp->GetLocalAddress(), rtp->GetLocalDataPort(), "udp");
  info.control = OpalTransportAddress(rtp->GetLocalAddress(), rtp->GetLocalControlPort(), "udp");
  info.rfc2833 = rfc2833Handler_ ? rfc2833Handler_->GetPayloadType() : RTP_DataFrame::IllegalPayloadType;
  return true;
}

// ---------------------------------------------------------------- user input

bool OpalConnection::SendUserInputString(const std::string &value) { return false; }

bool OpalConnection::SendUserInputTone(char tone, unsigned duration) {
  // A duration of 0 is replaced by 180.
  if (duration == 0) duration = 180;
  // In inline RFC 2833 mode the tone goes through the handler; any other mode sends it as a
  // one-character string, which the base SendUserInputString turns down by returning false.
  if (sendUserInputMode_ == SendUserInputAsInlineRFC2833 && rfc2833Handler_)
    return rfc2833Handler_->SendTone(tone, duration);
  return SendUserInputString(std::string(1, tone));
}

void OpalConnection::OnUserInputString(const std::string &value) { endpoint_.OnUserInputString(*this, value); }

void OpalConnection::OnUserInputTone(char tone, unsigned duration) { endpoint_.OnUserInputTone(*this, tone, duration); }

void OpalConnection::AttachRFC2833HandlerToPatch(OpalMediaStream &stream) {
  OpalMediaPatch *patch = stream.GetPatch();
  // Does nothing without a handler or a patch, or when the format is not transportable; a source
  // gets the handler's receive filter and a sink its transmit filter.
  if (!rfc2833Handler_ || !patch || !stream.GetMediaFormat().IsTransportable()) return;
  if (stream.IsSource())
    patch->AddFilter(rfc2833Handler_->GetReceiveHandler(), stream.GetMediaFormat());
  else
    patch->AddFilter(rfc2833Handler_->GetTransmitHandler(), stream.GetMediaFormat());
}

void OpalConnection::PrintOn(std::ostream &strm) const {
  strm << endpoint_.GetPrefixName() << " connection " << callToken_;
}

std::ostream &operator<<(std::ostream &strm, const OpalConnection &connection) {
  connection.PrintOn(strm);
  return strm;
}

std::ostream &operator<<(std::ostream &strm, OpalConnection::CallEndReason reason) {
  if (reason >= 0 && reason < OpalConnection::NumCallEndReasons) return strm << ReasonNames[reason];
  return strm << "EndedWithNoReason";
}

std::ostream &operator<<(std::ostream &strm, OpalConnection::Phases phase) {
  if (phase >= 0 && phase < OpalConnection::NumPhases) return strm << PhaseNames[phase];
  return strm << "Phase" << int(phase);
}
