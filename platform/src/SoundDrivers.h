// The drivers behind plat::PSoundChannel.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SoundChannel.h"

namespace plat::sound {

// Paces a device without a clock of its own at real time: each transfer of
// n samples returns when the stream's running sample count is due. A caller
// that fell far behind starts again from now rather than rushing to catch up.
class RealTimePacer {
 public:
  explicit RealTimePacer(unsigned sampleRate) : sampleRate_(sampleRate) {}
  // Waits for n samples' worth of time; false when aborted.
  bool Wait(std::size_t samples);
  void Abort();

 private:
  using Clock = std::chrono::steady_clock;
  unsigned sampleRate_;
  bool started_ = false;
  Clock::time_point start_;
  std::uint64_t samples_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool aborted_ = false;
};

struct OpenParams {
  std::string device;
  PSoundChannel::Directions dir;
  unsigned sampleRate;
  std::size_t bufferSize;
  unsigned bufferCount;
};

// Each returns the open driver, or null with the reason in error.
std::unique_ptr<PSoundChannel::Driver> OpenNull(const OpenParams &params, std::string &error);
std::unique_ptr<PSoundChannel::Driver> OpenWAVFile(const OpenParams &params, std::string &error);
std::unique_ptr<PSoundChannel::Driver> OpenPortAudio(const OpenParams &params, std::string &error);

// PortAudio device names of a direction; empty without a sound card.
std::vector<std::string> PortAudioDeviceNames(PSoundChannel::Directions dir);
// The PortAudio default device of a direction, or empty when there is none.
std::string PortAudioDefaultDevice(PSoundChannel::Directions dir);

}  // namespace plat::sound
