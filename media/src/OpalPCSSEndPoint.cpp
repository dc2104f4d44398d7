/*
 * A PC sound endpoint and its connections use local play and record devices as one party of a
 * call. MakeConnection splits the party text into play and record device names, falls back to the
 * endpoint's defaults, and registers a new connection; only the call's first party is set up at
 * once. A connection either originates a call, which the manager routes, or is called and alerts
 * until AcceptIncomingConnection moves it through the Connected and Established phases. It offers
 * only raw PCM formats, and its media streams are audio streams over sound channels opened at the
 * format's clock rate.
 */
#include "media/OpalPCSSEndPoint.h"

#include "MediaTrace.h"
#include "media/OpalCall.h"
#include "media/OpalManager.h"

#include "platform/SoundChannel.h"
#include "platform/Strings.h"

#include <algorithm>
#include <random>
#include <sstream>

namespace {

// Tokens are "pc-" followed by 64 random bits in hex. The generator is shared, so a mutex guards
// it.
std::string NewConnectionToken() {
  static std::mutex m;
  static std::mt19937_64 gen{std::random_device{}()};
  std::lock_guard<std::mutex> lock(m);
  std::ostringstream s;
  s << "pc-" << std::hex << gen();
  return s.str();
}

// A device name given in the party text is used when it names a device of
// that direction or a WAV file; anything else means the endpoint's device.
bool IsDeviceName(const std::string &name, plat::PSoundChannel::Directions dir) {
  // Empty text and "*" both mean the endpoint's device.
  if (name.empty() || name == "*") return false;
  // A name ending in ".wav", in any case, is taken as a file without checking the device list.
  if (name.size() > 4 && plat::EqualNoCase(name.substr(name.size() - 4), ".wav")) return true;
  if (name == plat::PSoundChannel::NullAudioDevice) return true;
  const auto names = plat::PSoundChannel::GetDeviceNames(dir);
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// ---------------------------------------------------------------- OpalPCSSEndPoint

OpalPCSSEndPoint::OpalPCSSEndPoint(OpalManager &manager, const std::string &prefix)
    : OpalEndPoint(manager, prefix, CanTerminateCall),
      soundChannelPlayDevice_(plat::PSoundChannel::GetDefaultDevice(plat::PSoundChannel::Player)),
      soundChannelRecordDevice_(plat::PSoundChannel::GetDefaultDevice(plat::PSoundChannel::Recorder)) {}

OpalPCSSEndPoint::~OpalPCSSEndPoint() = default;

bool OpalPCSSEndPoint::MakeConnection(OpalCall &call, const std::string &party, void *userData) {
  std::string devices = party;
  const std::string prefix = prefixName_ + ":";
  // The endpoint prefix and colon are stripped when present, in any case.
  if (plat::StartsWithNoCase(devices, prefix)) devices = devices.substr(prefix.size());
  std::string play = devices, record = devices;
  // "A|B" or "A\B" gives play device A and record device B. Without a separator, both get the same
  // text.
  const auto separator = devices.find_first_of("\\|");
  if (separator != std::string::npos) {
    play = devices.substr(0, separator);
    record = devices.substr(separator + 1);
  }
  // Unknown names fall back to the endpoint's current devices, read under its lock.
  if (!IsDeviceName(play, plat::PSoundChannel::Player)) play = GetSoundChannelPlayDevice();
  if (!IsDeviceName(record, plat::PSoundChannel::Recorder)) record = GetSoundChannelRecordDevice();

  OpalPCSSConnection *connection = CreateConnection(call, play, record, userData);
  if (!connection) return false;
  // Counted before AddConnection, so "first" means no other party yet.
  const bool first = call.GetConnectionCount() == 0;
  // The shared pointer takes ownership of the connection that CreateConnection allocated.
  std::shared_ptr<OpalConnection> shared(connection);
  AddConnection(shared);
  // The first party of a call is set up at once, on this thread.
  return !first || connection->SetUpConnection();
}

OpalMediaFormatList OpalPCSSEndPoint::GetMediaFormats() const {
  // Only the two raw PCM formats are offered. The list drops any that fail to look up.
  return OpalMediaFormatList{OpalMediaFormat(OPAL_PCM16), OpalMediaFormat(OPAL_PCM16_16KHZ)};
}

OpalPCSSConnection *OpalPCSSEndPoint::CreateConnection(OpalCall &call, const std::string &playDevice,
                                                       const std::string &recordDevice, void *) {
  // The caller takes ownership of the new object.
  return new OpalPCSSConnection(call, *this, playDevice, recordDevice);
}

// The default destination is empty.
std::string OpalPCSSEndPoint::OnGetDestination(const OpalPCSSConnection &) { return std::string(); }

bool OpalPCSSEndPoint::AcceptIncomingConnection(const std::string &token) {
  // A token belonging to another kind of connection casts to null and is treated as unknown.
  auto connection = std::dynamic_pointer_cast<OpalPCSSConnection>(GetConnectionWithLock(token));
  if (!connection) {
    OPAL_TRACE(2, "PCSS\tAccept of unknown connection " << token);
    return false;
  }
  connection->AcceptIncoming();
  return true;
}

bool OpalPCSSEndPoint::RejectIncomingConnection(const std::string &token) {
  auto connection = GetConnectionWithLock(token);
  if (!connection) return false;
  // Rejection releases the connection as answer denied. Any connection type is accepted here.
  connection->Release(OpalConnection::EndedByAnswerDenied);
  return true;
}

bool OpalPCSSEndPoint::SetSoundChannelPlayDevice(const std::string &name) {
  // An empty name is refused and the previous device stays.
  if (name.empty()) return false;
  std::lock_guard<std::mutex> lock(devicesMutex_);
  soundChannelPlayDevice_ = name;
  return true;
}

std::string OpalPCSSEndPoint::GetSoundChannelPlayDevice() const {
  std::lock_guard<std::mutex> lock(devicesMutex_);
  return soundChannelPlayDevice_;
}

bool OpalPCSSEndPoint::SetSoundChannelRecordDevice(const std::string &name) {
  if (name.empty()) return false;
  std::lock_guard<std::mutex> lock(devicesMutex_);
  soundChannelRecordDevice_ = name;
  return true;
}

std::string OpalPCSSEndPoint::GetSoundChannelRecordDevice() const {
  std::lock_guard<std::mutex> lock(devicesMutex_);
  return soundChannelRecordDevice_;
}

// Depth is at least 2.
void OpalPCSSEndPoint::SetSoundChannelBufferDepth(unsigned depth) { soundChannelBuffers_ = std::max(2u, depth); }

// ---------------------------------------------------------------- OpalPCSSConnection

OpalPCSSConnection::OpalPCSSConnection(OpalCall &call, OpalPCSSEndPoint &endpoint, const std::string &playDevice,
                                       const std::string &recordDevice)
    : OpalConnection(call, endpoint, NewConnectionToken()),
      pcssEndPoint_(endpoint),
      soundChannelPlayDevice_(playDevice),
      soundChannelRecordDevice_(recordDevice) {}

std::string OpalPCSSConnection::GetDestinationAddress() { return pcssEndPoint_.OnGetDestination(*this); }

bool OpalPCSSConnection::SetUpConnection() {
  if (IsReleased()) return false;
  // No other party means this side started the call.
  auto other = ownerCall_.GetOtherPartyConnection(*this);
  if (!other) {
    // The originating side: offer the call to the manager, which routes it.
    originating_ = true;
    SetPhase(SetUpPhase);
    remotePartyName_ = ownerCall_.GetPartyB();
    // OnIncomingConnection is expected to route the call. If it fails, the connection is released
    // as not accepted.
    if (!OnIncomingConnection()) {
      OPAL_TRACE(2, "PCSS\tCall from the PC side could not be routed");
      Release(EndedByNoAccept);
      return false;
    }
    return ownerCall_.OnSetUp(*this);
  }
  // The called side: ring until the user answers.
  remotePartyName_ = other->GetRemotePartyName();
  // The called side shows the caller's name and address from the other party.
  remotePartyAddress_ = other->GetRemotePartyAddress();
  SetPhase(AlertingPhase);
  // If the endpoint declines to show the call, it is released as locally busy.
  if (!pcssEndPoint_.OnShowIncoming(*this)) {
    Release(EndedByLocalBusy);
    return false;
  }
  OnAlerting();
  return true;
}

bool OpalPCSSConnection::SetAlerting(const std::string &calleeName, bool) {
  // Only the first call moves to alerting. Later calls succeed without effect.
  if (phase_ >= AlertingPhase) return true;
  SetPhase(AlertingPhase);
  if (!calleeName.empty() && remotePartyName_.empty()) remotePartyName_ = calleeName;
  return pcssEndPoint_.OnShowOutgoing(*this);
}

bool OpalPCSSConnection::SetConnected() {
  // Compare-and-exchange lets exactly one caller move to Connected, and a phase already at or past
  // Connected returns at once.
  Phases current = phase_;
  do {
    if (current >= ConnectedPhase) return true;
  } while (!phase_.compare_exchange_weak(current, ConnectedPhase));
  OnConnected();
  // If another thread moved the phase on during OnConnected, Established is skipped.
  if (phase_ == ConnectedPhase) {
    SetPhase(EstablishedPhase);
    OnEstablished();
  }
  return true;
}

void OpalPCSSConnection::AcceptIncoming() {
  // Accepting is only allowed while alerting, so a released or already-connected call ignores it.
  if (phase_ != AlertingPhase) {
    OPAL_TRACE(2, "PCSS\tAccept of " << *this << " in phase " << phase_ << " ignored");
    return;
  }
  SetConnected();
}

OpalMediaFormatList OpalPCSSConnection::GetMediaFormats() const { return pcssEndPoint_.GetMediaFormats(); }

OpalMediaStream *OpalPCSSConnection::CreateMediaStream(const OpalMediaFormat &mediaFormat, unsigned sessionID,
                                                       bool isSource) {
  // Only the default audio session with raw PCM gets a stream. Anything else returns null.
  if (sessionID != OpalMediaFormat::DefaultAudioSessionID || !mediaFormat.IsRawPCM()) return nullptr;
  const unsigned rate = mediaFormat.GetClockRate() ? mediaFormat.GetClockRate() : 8000;
  const std::string &device = isSource ? soundChannelRecordDevice_ : soundChannelPlayDevice_;
  const auto dir = isSource ? plat::PSoundChannel::Recorder : plat::PSoundChannel::Player;
  auto channel = std::make_unique<plat::PSoundChannel>();
  const unsigned depth = pcssEndPoint_.GetSoundChannelBufferDepth();
  // Each buffer holds 20 ms of 16-bit mono, e.g. 16000 / 50 * 2 = 640 bytes.
  channel->SetBuffers(std::size_t(rate / 50) * 2, depth);
  if (!channel->Open(device, dir, 1, rate, 16)) {
    OPAL_TRACE(1, "PCSS\tCould not open sound " << (isSource ? "recorder" : "player") << " \"" << device
                                                << "\": " << channel->GetErrorText());
    return nullptr;
  }
  // The caller owns the new stream. The channel moves into it, already open.
  return new OpalAudioMediaStream(mediaFormat, sessionID, isSource, depth, std::move(channel));
}

// User input is discarded and reported as sent.
bool OpalPCSSConnection::SendUserInputString(const std::string &) { return true; }
bool OpalPCSSConnection::SendUserInputTone(char, unsigned) { return true; }
