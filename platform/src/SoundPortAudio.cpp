// Real sound devices through PortAudio's blocking interface.
//
// PortAudio is initialised while a device is open or being listed and
// terminated again after, so that device changes are seen. ALSA's and
// JACK's error printers are replaced with quiet ones (their messages go to
// the trace at level 5), and the JACK client is told not to start a server.
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "SoundDrivers.h"
#include "platform/Trace.h"

namespace plat::sound {

namespace {

// Installed as ALSA's error handler. It formats the message only when trace level 5 is on, cut to
// 511 characters, and appends ALSA's error text when err is nonzero.
void QuietAlsaErrors(const char *file, int line, const char *function, int err, const char *fmt, ...) {
  if (!Trace::CanTrace(5)) return;
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  Trace::Write(5, file, line, std::string("ALSA\t") + (function ? function : "") + ": " + text +
                                  (err ? std::string(" (") + snd_strerror(err) + ")" : std::string()));
}

void QuietJackMessages(const char *text) {
  if (Trace::CanTrace(5)) Trace::Write(5, __FILE__, __LINE__, std::string("JACK\t") + (text ? text : ""));
}

// Keeps PortAudio initialised while at least one user holds it.
class PortAudioLibrary {
 public:
  // The first holder installs the quiet handlers and initialises PortAudio; later holders copy the
  // shared success flag. setenv with overwrite 0 keeps any JACK_NO_START_SERVER the environment
  // already sets. The static count, flag and mutex are shared by every instance.
  PortAudioLibrary() {
    std::lock_guard lock(Mutex());
    if (Users()++ == 0) {
      snd_lib_error_set_handler(&QuietAlsaErrors);
      jack_set_error_function(&QuietJackMessages);
      jack_set_info_function(&QuietJackMessages);
      setenv("JACK_NO_START_SERVER", "1", 0);
      PaError rc = Pa_Initialize();
      Ok() = rc == paNoError;
      if (!Ok()) PLAT_TRACE(2, std::string("Sound\tPortAudio initialisation failed: ") + Pa_GetErrorText(rc));
    }
    ok_ = Ok();
  }
  // The last holder terminates PortAudio, but only if initialisation succeeded. After a failed
  // start, the next first holder tries again.
  ~PortAudioLibrary() {
    std::lock_guard lock(Mutex());
    if (--Users() == 0 && Ok()) Pa_Terminate();
  }
  PortAudioLibrary(const PortAudioLibrary &) = delete;
  PortAudioLibrary &operator=(const PortAudioLibrary &) = delete;

  bool IsOk() const { return ok_; }

 private:
  static std::mutex &Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static int &Users() {
    static int users = 0;
    return users;
  }
  static bool &Ok() {
    static bool ok = false;
    return ok;
  }
  bool ok_ = false;
};

// A null info counts as having no channels, so callers can pass a lookup result unchecked.
bool HasChannels(const PaDeviceInfo *info, PSoundChannel::Directions dir) {
  return info != nullptr && (dir == PSoundChannel::Recorder ? info->maxInputChannels : info->maxOutputChannels) > 0;
}

// An empty name or DefaultDevice gives the default for the direction, which may be paNoDevice. Any
// other name gives the first device with channels in that direction whose name matches exactly.
PaDeviceIndex FindDevice(const std::string &name, PSoundChannel::Directions dir) {
  if (name.empty() || name == PSoundChannel::DefaultDevice)
    return dir == PSoundChannel::Recorder ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
  PaDeviceIndex count = Pa_GetDeviceCount();
  for (PaDeviceIndex i = 0; i < count; ++i) {
    const PaDeviceInfo *info = Pa_GetDeviceInfo(i);
    if (HasChannels(info, dir) && name == info->name) return i;
  }
  return paNoDevice;
}

// Owns one started blocking stream and a library reference that keeps PortAudio initialised until
// Close.
class PortAudioDriver : public PSoundChannel::Driver {
 public:
  PortAudioDriver(std::unique_ptr<PortAudioLibrary> library, PaStream *stream, PSoundChannel::Directions dir)
      : library_(std::move(library)), stream_(stream), dir_(dir) {}
  ~PortAudioDriver() override { Close(); }

  // len bytes are len / 2 mono 16-bit frames. aborted_ is checked again after the blocking call,
  // because an Abort from another thread ends that call and must not be reported as a failure.
  // Input overflow only means samples were lost, so it counts as success.
  bool Read(void *buf, std::size_t len) override {
    if (aborted_ || stream_ == nullptr) return false;
    PaError rc = Pa_ReadStream(stream_, buf, static_cast<unsigned long>(len / 2));
    if (aborted_) return false;
    if (rc != paNoError && rc != paInputOverflowed) return Fail(rc);
    return true;
  }

  bool Write(const void *buf, std::size_t len) override {
    if (aborted_ || stream_ == nullptr) return false;
    PaError rc = Pa_WriteStream(stream_, buf, static_cast<unsigned long>(len / 2));
    if (aborted_) return false;
    // Output underflow only means playback ran dry, so it counts as success.
    if (rc != paNoError && rc != paOutputUnderflowed) return Fail(rc);
    return true;
  }

  void Abort() override {
    // The exchange lets only the first call abort the stream.
    if (aborted_.exchange(true)) return;
    if (stream_ != nullptr) Pa_AbortStream(stream_);
  }

  // Stops the stream, letting queued output finish, only when it was not aborted. A second call
  // returns true at once because stream_ is null. Dropping the library here may terminate
  // PortAudio.
  bool Close() override {
    if (stream_ == nullptr) return true;
    if (!aborted_) Pa_StopStream(stream_);
    PaError rc = Pa_CloseStream(stream_);
    stream_ = nullptr;
    library_.reset();
    return rc == paNoError;
  }

  const std::string &GetErrorText() const override { return error_; }
  bool UsesBuffers() const override { return true; }

 private:
  bool Fail(PaError rc) {
    error_ = Pa_GetErrorText(rc);
    PLAT_TRACE(2, std::string("Sound\tPortAudio ") + (dir_ == PSoundChannel::Recorder ? "read" : "write") +
                      " failed: " + error_);
    return false;
  }

  std::unique_ptr<PortAudioLibrary> library_;
  PaStream *stream_;
  PSoundChannel::Directions dir_;
  std::atomic<bool> aborted_{false};
  std::string error_;
};

}  // namespace

// The local library keeps PortAudio initialised while the devices are listed, so each listing sees
// the current devices; if initialisation fails the list is empty.
std::vector<std::string> PortAudioDeviceNames(PSoundChannel::Directions dir) {
  std::vector<std::string> names;
  PortAudioLibrary library;
  if (!library.IsOk()) return names;
  PaDeviceIndex count = Pa_GetDeviceCount();
  for (PaDeviceIndex i = 0; i < count; ++i) {
    const PaDeviceInfo *info = Pa_GetDeviceInfo(i);
    if (HasChannels(info, dir)) names.emplace_back(info->name);
  }
  return names;
}

std::string PortAudioDefaultDevice(PSoundChannel::Directions dir) {
  PortAudioLibrary library;
  if (!library.IsOk()) return {};
  PaDeviceIndex index = dir == PSoundChannel::Recorder ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
  const PaDeviceInfo *info = index == paNoDevice ? nullptr : Pa_GetDeviceInfo(index);
  return HasChannels(info, dir) ? std::string(info->name) : std::string();
}

std::unique_ptr<PSoundChannel::Driver> OpenPortAudio(const OpenParams &params, std::string &error) {
  auto library = std::make_unique<PortAudioLibrary>();
  if (!library->IsOk()) {
    error = "no sound system";
    return nullptr;
  }
  PaDeviceIndex index = FindDevice(params.device, params.dir);
  const PaDeviceInfo *info = index == paNoDevice ? nullptr : Pa_GetDeviceInfo(index);
  if (!HasChannels(info, params.dir)) {
    error = "no such sound device";
    return nullptr;
  }
  PaStreamParameters stream{};
  stream.device = index;
  stream.channelCount = 1;
  stream.sampleFormat = paInt16;
  // The suggested latency is whichever is larger: all queued buffers, or the device's low default.
  // For example, three 320-byte buffers at 8000 Hz give 160 * 3 / 8000 = 0.06 s.
  double buffered = static_cast<double>(params.bufferSize / 2 * params.bufferCount) / params.sampleRate;
  double lowest = params.dir == PSoundChannel::Recorder ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
  stream.suggestedLatency = std::max(buffered, lowest);
  PaStream *handle = nullptr;
  bool recorder = params.dir == PSoundChannel::Recorder;
  // Only the stream's own direction gets parameters. Frames per buffer is bufferSize / 2, and
  // paClipOff turns clipping off.
  PaError rc = Pa_OpenStream(&handle, recorder ? &stream : nullptr, recorder ? nullptr : &stream, params.sampleRate,
                             static_cast<unsigned long>(params.bufferSize / 2), paClipOff, nullptr, nullptr);
  if (rc == paNoError) {
    rc = Pa_StartStream(handle);
    // A stream that opened but failed to start is closed. On any failure the library is released
    // as the function returns.
    if (rc != paNoError) Pa_CloseStream(handle);
  }
  if (rc != paNoError) {
    error = Pa_GetErrorText(rc);
    return nullptr;
  }
  // The library moves into the driver, so PortAudio stays initialised for as long as the stream
  // lives.
  return std::make_unique<PortAudioDriver>(std::move(library), handle, params.dir);
}

}  // namespace plat::sound
