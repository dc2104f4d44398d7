/*
 * Media streams carry frames to and from a patch, each holding a format, a session and a
 * direction. A source stream owns its patch and starts its thread; a sink holds only a weak link
 * and takes itself off the patch when it closes. Close runs once, guarded by an atomic flag, and
 * LeavePatch does the unlinking outside the stream's own lock. Subclasses produce or take frames:
 * empty frames on a 20 ms timer, frames through an RTP session with a jitter buffer set at Open,
 * or 16-bit samples from a sound channel paced to the format's clock.
 */
#include "media/OpalMediaStream.h"

#include "MediaTrace.h"
#include "media/OpalMediaPatch.h"
#include "platform/SoundChannel.h"

#include <cstring>
#include <thread>

// ---------------------------------------------------------------- OpalMediaStream

OpalMediaStream::OpalMediaStream(const OpalMediaFormat &mediaFormat, unsigned sessionID, bool isSource)
    : mediaFormat_(mediaFormat), sessionID_(sessionID), isSource_(isSource) {
  // Bytes per frame times frames per packet: 8 * 20 = 160 for G.711, 33 * 1 = 33 for GSM. It falls
  // back to 320 when the format is invalid or has no frame size.
  defaultDataSize_ = mediaFormat.IsValid() && mediaFormat.GetFrameSize() > 0
                         ? std::size_t(mediaFormat.GetFrameSize()) * std::max(1u, mediaFormat.GetTxFramesPerPacket())
                         : 320;
}

// This calls the base Close explicitly. An override is not reached from a base destructor, which
// is why OpalAudioMediaStream has its own destructor.
OpalMediaStream::~OpalMediaStream() { OpalMediaStream::Close(); }

bool OpalMediaStream::Open() {
  isOpen_ = true;
  return true;
}

bool OpalMediaStream::Start() {
  OpalMediaPatch *patch = GetPatch();
  // Only a source starts the patch thread. Sinks are written to by that thread.
  if (isSource_ && patch) return patch->Start();
  return true;
}

bool OpalMediaStream::Close() {
  // The exchange lets exactly one caller do the close. A repeated or concurrent Close returns
  // false.
  if (!isOpen_.exchange(false)) return false;
  LeavePatch();
  return true;
}

void OpalMediaStream::LeavePatch() {
  OPAL_TRACE(4, "Media\tClosing " << (isSource_ ? "source" : "sink") << " stream " << mediaFormat_);
  std::shared_ptr<OpalMediaPatch> patch;
  {
    std::lock_guard<std::mutex> lock(patchMutex_);
    // A source moves its owning pointer out, so the patch is released once Close returns. A sink
    // takes a strong reference from its weak one, so the patch stays alive during RemoveSink.
    patch = isSource_ ? std::move(ownedPatch_) : patch_.lock();
    patch_.reset();
  }
  // No lock of this stream is held here: the patch takes its own lock and
  // may, closing at the same moment, call SetPatch on this stream.
  if (patch) {
    if (isSource_)
      patch->Close();
    else
      patch->RemoveSink(*this);
  }
}

OpalMediaPatch *OpalMediaStream::GetPatch() const {
  std::lock_guard<std::mutex> lock(patchMutex_);
  // Returns null when there is no patch or the weak link has expired.
  return patch_.lock().get();
}

void OpalMediaStream::SetPatch(const std::shared_ptr<OpalMediaPatch> &patch) {
  std::lock_guard<std::mutex> lock(patchMutex_);
  patch_ = patch;
}

// The stream takes ownership of the new patch and also links to it. The replaced patch is closed
// after the lock is released.
void OpalMediaStream::SetOwnedPatch(std::shared_ptr<OpalMediaPatch> patch) {
  std::shared_ptr<OpalMediaPatch> old;
  {
    std::lock_guard<std::mutex> lock(patchMutex_);
    old = std::move(ownedPatch_);
    patch_ = patch;
    ownedPatch_ = std::move(patch);
  }
  if (old) old->Close();
}

void OpalMediaStream::PrintOn(std::ostream &strm) const {
  strm << (isSource_ ? "Source " : "Sink ") << mediaFormat_ << " session " << sessionID_;
}

std::ostream &operator<<(std::ostream &strm, const OpalMediaStream &stream) {
  stream.PrintOn(strm);
  return strm;
}

// ---------------------------------------------------------------- OpalNullMediaStream

OpalNullMediaStream::OpalNullMediaStream(const OpalMediaFormat &mediaFormat, unsigned sessionID, bool isSource)
    : OpalMediaStream(mediaFormat, sessionID, isSource) {}

bool OpalNullMediaStream::ReadPacket(RTP_DataFrame &packet) {
  if (!isOpen_) return false;
  // Sleeping paces the empty frames at one every 20 ms, so the patch loop does not spin.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  packet.SetPayloadSize(0);
  // Returning the flag after the sleep means a Close during the sleep ends the reader.
  return isOpen_;
}

bool OpalNullMediaStream::WritePacket(RTP_DataFrame &) { return isOpen_; }

// ---------------------------------------------------------------- OpalRTPMediaStream

OpalRTPMediaStream::OpalRTPMediaStream(const OpalMediaFormat &mediaFormat, bool isSource, RTP_Session &rtpSession,
                                       unsigned minAudioJitterDelay, unsigned maxAudioJitterDelay)
    : OpalMediaStream(mediaFormat, rtpSession.GetSessionID(), isSource),
      rtpSession_(rtpSession),
      minAudioJitterDelay_(minAudioJitterDelay),
      maxAudioJitterDelay_(maxAudioJitterDelay) {}

bool OpalRTPMediaStream::Open() {
  if (isSource_) {
    if (mediaFormat_.NeedsJitterBuffer()) {
      // Ticks per millisecond, at least 1. The delays are scaled as milliseconds, e.g. 8000 Hz
      // gives 8, so a 50 ms delay becomes 400 ticks.
      const unsigned units = std::max(1u, mediaFormat_.GetClockRate() / 1000);
      rtpSession_.SetJitterBufferSize(minAudioJitterDelay_ * units, maxAudioJitterDelay_ * units, units);
    } else {
      // Formats that need no jitter buffer get none.
      rtpSession_.SetJitterBufferSize(0, 0);
    }
  }
  return OpalMediaStream::Open();
}

bool OpalRTPMediaStream::Close() {
  if (!isOpen_) return false;
  // Wake a reader first so the patch thread can end.
  if (isSource_) rtpSession_.Close(true);
  return OpalMediaStream::Close();
}

bool OpalRTPMediaStream::ReadPacket(RTP_DataFrame &packet) {
  if (!isOpen_) return false;
  packet.SetMinSize(2048 + RTP_DataFrame::MinHeaderSize);
  // Only the low 7 bits go into the frame, the width of the RTP payload type field.
  packet.SetPayloadType(RTP_DataFrame::PayloadTypes(mediaFormat_.GetPayloadType() & 0x7f));
  if (!rtpSession_.ReadBufferedData(timestamp_, packet)) return false;
  // The timestamp is kept as the position for the next buffered read.
  timestamp_ = packet.GetTimestamp();
  return true;
}

bool OpalRTPMediaStream::WritePacket(RTP_DataFrame &packet) {
  if (!isOpen_) return false;
  // Empty frames are not sent, but count as success.
  if (packet.GetPayloadSize() == 0) return true;
  rtpSession_.WriteData(packet);
  return true;
}

// Only a source whose format needs no jitter buffer counts as synchronous.
bool OpalRTPMediaStream::IsSynchronous() const { return isSource_ && !mediaFormat_.NeedsJitterBuffer(); }

// ---------------------------------------------------------------- OpalAudioMediaStream

OpalAudioMediaStream::OpalAudioMediaStream(const OpalMediaFormat &mediaFormat, unsigned sessionID, bool isSource,
                                           unsigned buffersPerChannel, std::unique_ptr<plat::PSoundChannel> channel)
    : OpalMediaStream(mediaFormat, sessionID, isSource),
      soundChannelBuffers_(buffersPerChannel ? buffersPerChannel : 2),
      channel_(std::move(channel)) {
  // Without a valid clock rate, 8000 Hz is assumed.
  const unsigned clock = mediaFormat.IsValid() && mediaFormat.GetClockRate() ? mediaFormat.GetClockRate() : 8000;
  defaultDataSize_ = std::size_t(clock / 50) * 2;  // 20 ms of 16-bit samples
}

OpalAudioMediaStream::~OpalAudioMediaStream() { Close(); }

bool OpalAudioMediaStream::Open() {
  if (!channel_ || !channel_->IsOpen()) return false;
  // Pacing counts from when the stream opens.
  paceStart_ = std::chrono::steady_clock::now();
  pacedSamples_ = 0;
  return OpalMediaStream::Open();
}

bool OpalAudioMediaStream::Close() {
  // Closed before the channel is aborted: the read or write the abort cuts
  // short is then seen as the close it is, not as a device failure.
  if (!isOpen_.exchange(false)) return false;
  if (channel_) channel_->Abort();
  LeavePatch();
  if (channel_) channel_->Close();
  return true;
}

void OpalAudioMediaStream::SetDataSize(std::size_t dataSize) {
  if (dataSize == 0) return;
  // Rounded down to whole 16-bit samples, so 333 becomes 332. A size of 0 leaves the current size.
  dataSize &= ~std::size_t(1);
  OpalMediaStream::SetDataSize(dataSize);
}

void OpalAudioMediaStream::Pace(std::size_t bytes) {
  const unsigned clock = mediaFormat_.GetClockRate() ? mediaFormat_.GetClockRate() : 8000;
  pacedSamples_ += bytes / 2;
  // The due time is the samples so far at the clock rate. At 8000 Hz, 320 bytes are 160 samples,
  // due 20000 µs after the start.
  const auto due = paceStart_ + std::chrono::microseconds(pacedSamples_ * 1000000 / clock);
  const auto now = std::chrono::steady_clock::now();
  if (due > now) {
    std::this_thread::sleep_until(due);
  } else if (now - due > std::chrono::milliseconds(200)) {
    // Fell far behind (a stall): start counting again rather than rushing.
    paceStart_ = now;
    // Resetting counts from now, so no burst of unpaced frames follows a stall longer than 200 ms.
    pacedSamples_ = 0;
  }
}

bool OpalAudioMediaStream::ReadPacket(RTP_DataFrame &packet) {
  if (!isOpen_ || !channel_) return false;
  const std::size_t size = defaultDataSize_;
  packet.SetPayloadSize(size);
  if (!channel_->Read(packet.GetPayloadPtr(), size)) return false;
  // The device may return fewer bytes than asked, and the frame keeps only what was read.
  packet.SetPayloadSize(channel_->GetLastReadCount());
  packet.SetTimestamp(timestamp_);
  packet.SetMarker(marker_);
  marker_ = false;
  // The timestamp advances by samples, two bytes each.
  timestamp_ += std::uint32_t(packet.GetPayloadSize() / 2);
  Pace(packet.GetPayloadSize());
  // A Close during the read turns the result into failure, which the patch treats as the stream
  // leaving.
  return isOpen_;
}

bool OpalAudioMediaStream::WritePacket(RTP_DataFrame &packet) {
  if (!isOpen_ || !channel_) return false;
  // An odd trailing byte is dropped, since the channel takes whole samples only.
  const std::size_t size = packet.GetPayloadSize() & ~std::size_t(1);
  if (size == 0) return true;
  if (!channel_->Write(packet.GetPayloadPtr(), size)) return false;
  Pace(size);
  return true;
}
