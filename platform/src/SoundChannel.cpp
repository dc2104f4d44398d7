/*
 * Implements the sound channel. Open picks a driver by device name: the null device, a name ending
 * in .wav, or else a PortAudio device. It accepts only mono 16-bit sound at 8000 or 16000 Hz. The
 * driver sits in a shared_ptr under mutex_, and Read, Write and Abort each take their own copy, so
 * Close can swap the driver out and abort it while another thread is still mid-transfer.
 * RealTimePacer sleeps until each transfer's samples are due, for devices with no clock of their
 * own.
 */
#include "platform/SoundChannel.h"

#include <cerrno>
#include <ctime>

#include "SoundDrivers.h"
#include "platform/Strings.h"
#include "platform/Trace.h"

namespace plat {

namespace {

// The test ignores case and needs at least one character before the extension, so "x.WAV" matches
// and ".wav" alone does not.
bool IsWAVFileName(const std::string &device) {
  return device.size() > 4 && EqualNoCase(device.substr(device.size() - 4), ".wav");
}

}  // namespace

PSoundChannel::PSoundChannel() = default;

PSoundChannel::PSoundChannel(const std::string &device, Directions dir, unsigned numChannels, unsigned sampleRate,
                             unsigned bitsPerSample) {
  Open(device, dir, numChannels, sampleRate, bitsPerSample);
}

PSoundChannel::~PSoundChannel() { Close(); }

// The null device is always listed last, even when PortAudio finds no devices.
std::vector<std::string> PSoundChannel::GetDeviceNames(Directions dir) {
  std::vector<std::string> names = sound::PortAudioDeviceNames(dir);
  names.push_back(NullAudioDevice);
  return names;
}

// Falls back to the null device when PortAudio has no default for the direction.
std::string PSoundChannel::GetDefaultDevice(Directions dir) {
  std::string name = sound::PortAudioDefaultDevice(dir);
  return name.empty() ? std::string(NullAudioDevice) : name;
}

bool PSoundChannel::Open(const std::string &device, Directions dir, unsigned numChannels, unsigned sampleRate,
                         unsigned bitsPerSample) {
  // Closes any open driver first. Device, direction and rate are recorded even when the format is
  // then refused.
  Close();
  std::lock_guard lock(mutex_);
  device_ = device;
  dir_ = dir;
  sampleRate_ = sampleRate;
  if (numChannels != 1 || bitsPerSample != 16 || (sampleRate != 8000 && sampleRate != 16000)) {
    errorText_ = "unsupported sound format: " + std::to_string(numChannels) + " channel(s), " +
                 std::to_string(sampleRate) + " Hz, " + std::to_string(bitsPerSample) + " bits";
    PLAT_TRACE(2, "Sound\t" + errorText_);
    return false;
  }
  sound::OpenParams params{device, dir, sampleRate, bufferSize_, bufferCount_};
  std::string error;
  std::unique_ptr<Driver> driver;
  if (device == NullAudioDevice)
    driver = sound::OpenNull(params, error);
  else if (IsWAVFileName(device))
    driver = sound::OpenWAVFile(params, error);
  else
    driver = sound::OpenPortAudio(params, error);
  if (!driver) {
    errorText_ = error;
    PLAT_TRACE(2, "Sound\tCannot open \"" + device + "\" for " + (dir == Recorder ? "recording" : "playing") +
                      ": " + error);
    return false;
  }
  PLAT_TRACE(3, "Sound\tOpened \"" + device + "\" for " + (dir == Recorder ? "recording" : "playing") + " at " +
                    std::to_string(sampleRate) + " Hz");
  errorText_.clear();
  driver_ = std::move(driver);
  return true;
}

bool PSoundChannel::IsOpen() const {
  std::lock_guard lock(mutex_);
  return driver_ != nullptr;
}

std::shared_ptr<PSoundChannel::Driver> PSoundChannel::GetDriver() const {
  std::lock_guard lock(mutex_);
  return driver_;
}

bool PSoundChannel::Close() {
  std::shared_ptr<Driver> driver;
  {
    std::lock_guard lock(mutex_);
    driver.swap(driver_);
  }
  if (!driver) return false;
  // A read or write in another thread holds its own reference: wake it, and
  // the driver closes when that last user lets go of it.
  driver->Abort();
  if (driver.use_count() > 1) return true;
  return driver->Close();
}

bool PSoundChannel::Abort() {
  auto driver = GetDriver();
  if (!driver) return false;
  driver->Abort();
  return true;
}

bool PSoundChannel::Read(void *buf, std::size_t len) {
  lastReadCount_ = 0;
  auto driver = GetDriver();
  // Lengths must be a whole number of 16-bit samples. lastReadCount_ ends as either len or 0.
  if (!driver || dir_ != Recorder || len % 2 != 0) return false;
  if (!driver->Read(buf, len)) return false;
  lastReadCount_ = len;
  return true;
}

bool PSoundChannel::Write(const void *buf, std::size_t len) {
  lastWriteCount_ = 0;
  auto driver = GetDriver();
  if (!driver || dir_ != Player || len % 2 != 0) return false;
  if (!driver->Write(buf, len)) return false;
  lastWriteCount_ = len;
  return true;
}

// Size must be even and at least one sample, and count at least one. A driver that reports
// UsesBuffers is reopened with the stored device, direction and rate so the new sizes take effect.
// For example, SetBuffers(320, 3) means three buffers of 160 samples.
bool PSoundChannel::SetBuffers(std::size_t size, unsigned count) {
  if (size < 2 || size % 2 != 0 || count == 0) return false;
  std::string device;
  bool reopen = false;
  {
    std::lock_guard lock(mutex_);
    bufferSize_ = size;
    bufferCount_ = count;
    reopen = driver_ != nullptr && driver_->UsesBuffers();
    device = device_;
  }
  // Only a real device's buffering changes when it is reopened.
  return !reopen || Open(device, dir_, 1, sampleRate_, 16);
}

bool PSoundChannel::GetBuffers(std::size_t &size, unsigned &count) const {
  std::lock_guard lock(mutex_);
  size = bufferSize_;
  count = bufferCount_;
  return true;
}

namespace sound {

RealTimePacer::RealTimePacer(unsigned sampleRate) : sampleRate_(sampleRate) { sem_init(&wake_, 0, 0); }

RealTimePacer::~RealTimePacer() { sem_destroy(&wake_); }

// At 8000 Hz, fifty calls of Wait(160) bring samples_ to 8000, due at start_ plus 1 s, so each
// call returns about 20 ms after the one before. The lateness test uses the count before this
// call's samples are added.
bool RealTimePacer::Wait(std::size_t samples) {
  if (aborted_) return false;
  Clock::time_point due;
  {
    std::lock_guard lock(mutex_);
    auto now = Clock::now();
    auto dueNow = [&] {
      return start_ + std::chrono::microseconds(samples_ * 1000000 / sampleRate_);
    };
    // More than 200 ms behind: start again from now.
    if (!started_ || now - dueNow() > std::chrono::milliseconds(200)) {
      started_ = true;
      start_ = now;
      samples_ = 0;
    }
    samples_ += samples;
    due = dueNow();
  }
  if (Clock::now() < due) {
    // The steady clock is CLOCK_MONOTONIC.
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()).count();
    const timespec until{static_cast<time_t>(sinceEpoch / 1000000000), static_cast<long>(sinceEpoch % 1000000000)};
    // Ends when the deadline passes (a timeout) or on a post from Abort. EINTR retries with the
    // same absolute deadline.
    while (sem_clockwait(&wake_, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR && !aborted_) {
    }
  }
  if (!aborted_) return true;
  // Pass the abort on to any other waiter.
  sem_post(&wake_);
  return false;
}

// The flag is set before the post so a woken waiter sees the abort and passes it on. Later Waits
// return false at once.
void RealTimePacer::Abort() {
  aborted_ = true;
  sem_post(&wake_);
}

}  // namespace sound

}  // namespace plat
