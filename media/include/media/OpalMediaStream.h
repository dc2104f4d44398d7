// Media streams: one direction of one media session on one connection. A
// source stream produces frames (from a microphone, or from RTP), a sink
// stream consumes them (to a speaker, or to RTP). A patch moves frames from
// a source to its sinks.
#pragma once

#include "media/OpalMediaFormat.h"
#include "media/RTP.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>

namespace plat {
class PSoundChannel;
}
class OpalMediaPatch;

class OpalMediaStream {
 public:
  OpalMediaStream(const OpalMediaFormat &mediaFormat, unsigned sessionID, bool isSource);
  virtual ~OpalMediaStream();
  OpalMediaStream(const OpalMediaStream &) = delete;
  OpalMediaStream &operator=(const OpalMediaStream &) = delete;

  virtual bool Open();
  // Starts the patch of a source stream.
  virtual bool Start();
  // Closes the stream: a source stops its patch, a sink leaves its patch.
  virtual bool Close();
  bool IsOpen() const { return isOpen_; }

  // Reads one frame (a source) or writes one (a sink). A source reads about
  // GetDataSize() bytes of payload.
  virtual bool ReadPacket(RTP_DataFrame &packet) = 0;
  virtual bool WritePacket(RTP_DataFrame &packet) = 0;
  // Whether reads or writes block at the pace of real time.
  virtual bool IsSynchronous() const = 0;

  bool IsSource() const { return isSource_; }
  bool IsSink() const { return !isSource_; }
  const OpalMediaFormat &GetMediaFormat() const { return mediaFormat_; }
  unsigned GetSessionID() const { return sessionID_; }
  virtual void SetDataSize(std::size_t dataSize) { defaultDataSize_ = dataSize; }
  std::size_t GetDataSize() const { return defaultDataSize_; }

  // The patch this stream feeds (source, owned) or is fed by (sink).
  OpalMediaPatch *GetPatch() const;
  // A sink learns (or forgets) the patch that feeds it.
  void SetPatch(const std::shared_ptr<OpalMediaPatch> &patch);
  // The source stream gets its patch to own; the old one is closed.
  void SetOwnedPatch(std::shared_ptr<OpalMediaPatch> patch);

  virtual void PrintOn(std::ostream &strm) const;

 protected:
  // The second half of closing, once the stream is marked closed: a source
  // stops its patch, a sink leaves its patch.
  void LeavePatch();

  OpalMediaFormat mediaFormat_;
  unsigned sessionID_;
  bool isSource_;
  std::atomic<bool> isOpen_{false};
  std::size_t defaultDataSize_;
  std::uint32_t timestamp_ = 0;
  bool marker_ = true;

 private:
  mutable std::mutex patchMutex_;
  std::weak_ptr<OpalMediaPatch> patch_;
  std::shared_ptr<OpalMediaPatch> ownedPatch_;
};

std::ostream &operator<<(std::ostream &strm, const OpalMediaStream &stream);

// A stream that carries nothing: reads give silence-free empty frames at
// real time, writes are dropped.
class OpalNullMediaStream : public OpalMediaStream {
 public:
  OpalNullMediaStream(const OpalMediaFormat &mediaFormat, unsigned sessionID, bool isSource);
  bool ReadPacket(RTP_DataFrame &packet) override;
  bool WritePacket(RTP_DataFrame &packet) override;
  bool IsSynchronous() const override { return true; }
};

// A stream over an RTP session: a source reads through the session's jitter
// buffer, a sink writes RTP packets of the stream's format.
class OpalRTPMediaStream : public OpalMediaStream {
 public:
  // Jitter delays in milliseconds; they apply to a source of a format that
  // needs a jitter buffer.
  OpalRTPMediaStream(const OpalMediaFormat &mediaFormat, bool isSource, RTP_Session &rtpSession,
                     unsigned minAudioJitterDelay, unsigned maxAudioJitterDelay);

  bool Open() override;
  bool Close() override;
  bool ReadPacket(RTP_DataFrame &packet) override;
  bool WritePacket(RTP_DataFrame &packet) override;
  bool IsSynchronous() const override;

  RTP_Session &GetRtpSession() const { return rtpSession_; }

 private:
  RTP_Session &rtpSession_;
  unsigned minAudioJitterDelay_;
  unsigned maxAudioJitterDelay_;
};

// A stream over a sound channel: a source records from it, a sink plays to
// it. Both keep real time even when the channel does not block.
class OpalAudioMediaStream : public OpalMediaStream {
 public:
  OpalAudioMediaStream(const OpalMediaFormat &mediaFormat, unsigned sessionID, bool isSource,
                       unsigned buffersPerChannel, std::unique_ptr<plat::PSoundChannel> channel);
  ~OpalAudioMediaStream() override;

  bool Open() override;
  bool Close() override;
  bool ReadPacket(RTP_DataFrame &packet) override;
  bool WritePacket(RTP_DataFrame &packet) override;
  bool IsSynchronous() const override { return true; }
  void SetDataSize(std::size_t dataSize) override;

  plat::PSoundChannel *GetChannel() const { return channel_.get(); }
  unsigned GetSoundChannelBuffers() const { return soundChannelBuffers_; }

 private:
  void Pace(std::size_t bytes);

  unsigned soundChannelBuffers_;
  std::unique_ptr<plat::PSoundChannel> channel_;
  std::chrono::steady_clock::time_point paceStart_{};
  std::uint64_t pacedSamples_ = 0;
};
