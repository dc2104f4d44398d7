// An in-memory sound clip: 16-bit signed mono PCM at 8000 Hz, played to a
// sound channel in 20 ms frames paced at real time.
//
// The samples never change after construction, so one clip may be played
// from several threads at once; each play keeps its own position. Stop ends
// every play in progress at its next frame. A loop that decides to play and
// then plays (the tone loops) takes a ticket first: a Stop issued after the
// ticket was taken ends that play too, even when it has not reached its first
// frame yet, so no stop is lost between the decision and the play.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/DTMFEncoder.h"
#include "platform/SoundChannel.h"

namespace MS {

class VoiceFile {
 public:
  static constexpr unsigned SampleRate = 8000;
  static constexpr unsigned BitsPerSample = 16;
  static constexpr std::size_t FrameBytes = 320;
  static constexpr std::chrono::milliseconds FrameTime{20};

  using Ticket = std::uint64_t;

  // The clip takes the encoder's samples. A channel given here is only kept
  // (a clip built with one neither plays nor writes frames); normally none.
  VoiceFile(const plat::PDTMFEncoder &encoder, plat::PSoundChannel *channel, std::string name);
  ~VoiceFile();
  VoiceFile(const VoiceFile &) = delete;
  VoiceFile &operator=(const VoiceFile &) = delete;

  // Plays the clip to the default player device, blocking until it has been
  // played or stopped. False when a channel was given at construction or a
  // frame could not be written.
  bool Play();
  bool Play(Ticket ticket);

  // Writes the clip to an open channel frame by frame from the start, until
  // its end or a Stop. False when a channel was given at construction or a
  // frame could not be written (the clip still takes its time then).
  bool WriteFrames(plat::PSoundChannel &channel);
  bool WriteFrames(plat::PSoundChannel &channel, Ticket ticket);

  // Ends every play in progress after the frame being written, and every
  // play whose ticket was taken before this call.
  void Stop();
  // A ticket for a play about to start.
  Ticket TakeTicket() const { return stops_.load(); }

  // True while frames are being written; the number of plays in progress.
  bool IsPlaying() const { return plays_.load() > 0; }
  unsigned GetPlays() const { return plays_.load(); }

  const std::string &GetName() const { return name_; }
  // The clip's samples as bytes (little-endian host order, as written).
  const std::vector<std::uint8_t> &GetData() const { return data_; }
  std::size_t GetLength() const { return data_.size(); }

 private:
  plat::PSoundChannel *channel_;
  std::string name_;
  std::vector<std::uint8_t> data_;
  std::atomic<Ticket> stops_{0};
  std::atomic<unsigned> plays_{0};
};

}  // namespace MS
