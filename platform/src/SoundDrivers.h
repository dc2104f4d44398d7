// The drivers behind plat::PSoundChannel.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <chrono>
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
// A wait is one timed sleep on a semaphore that only an abort posts (a
// condition variable would cost a second system call to retake its lock).
class RealTimePacer {
 public:
  explicit RealTimePacer(unsigned sampleRate);
  ~RealTimePacer();
  RealTimePacer(const RealTimePacer &) = delete;
  RealTimePacer &operator=(const RealTimePacer &) = delete;
  // Waits for n samples' worth of time; false when aborted.
  bool Wait(std::size_t samples);
  void Abort();

 private:
  using Clock = std::chrono::steady_clock;
  unsigned sampleRate_;
  bool started_ = false;
  Clock::time_point start_;
  std::uint64_t samples_ = 0;
  std::mutex mutex_;  // the count above
  sem_t wake_;
  std::atomic<bool> aborted_{false};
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
