// WAV file sound device (libsndfile). Recording reads the file as if it were
// the microphone: any sample format, channels mixed down to mono, resampled
// to the channel's rate, silence after the end. Playing writes 16-bit mono
// PCM at the channel's rate, every write reaching the file at once; the
// header is brought up to date after each second of sound and on close, so
// at any moment the file is complete but for at most its last second.
#include <sndfile.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cstring>

#include "SoundDrivers.h"

namespace plat::sound {

namespace {

class WAVFileDriver : public PSoundChannel::Driver {
 public:
  WAVFileDriver(SNDFILE *file, const SF_INFO &info, PSoundChannel::Directions dir, unsigned sampleRate)
      : file_(file), info_(info), dir_(dir), sampleRate_(sampleRate), pacer_(sampleRate) {
    if (dir_ == PSoundChannel::Recorder && static_cast<unsigned>(info_.samplerate) != sampleRate_) {
      int err = 0;
      resampler_ = speex_resampler_init(1, static_cast<spx_uint32_t>(info_.samplerate), sampleRate_,
                                        SPEEX_RESAMPLER_QUALITY_VOIP, &err);
    }
  }
  ~WAVFileDriver() override { Close(); }

  bool Read(void *buf, std::size_t len) override {
    auto *out = static_cast<std::int16_t *>(buf);
    std::size_t want = len / 2;
    {
      std::lock_guard lock(mutex_);
      if (file_ == nullptr) return false;
      while (ready_.size() < want && !atEnd_) Fill();
      std::size_t n = std::min(want, ready_.size());
      std::copy_n(ready_.begin(), n, out);
      ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(n));
      std::fill(out + n, out + want, std::int16_t{0});
    }
    return pacer_.Wait(want);
  }

  bool Write(const void *buf, std::size_t len) override {
    {
      std::lock_guard lock(mutex_);
      if (file_ == nullptr) return false;
      sf_count_t n = static_cast<sf_count_t>(len / 2);
      if (sf_write_short(file_, static_cast<const short *>(buf), n) != n) {
        error_ = sf_strerror(file_);
        return false;
      }
      samplesSinceHeader_ += static_cast<std::size_t>(n);
      if (samplesSinceHeader_ >= sampleRate_) {
        samplesSinceHeader_ = 0;
        sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
      }
    }
    return pacer_.Wait(len / 2);
  }

  void Abort() override { pacer_.Abort(); }

  bool Close() override {
    std::lock_guard lock(mutex_);
    if (resampler_ != nullptr) {
      speex_resampler_destroy(resampler_);
      resampler_ = nullptr;
    }
    if (file_ == nullptr) return true;
    int rc = sf_close(file_);
    file_ = nullptr;
    return rc == 0;
  }

  const std::string &GetErrorText() const override { return error_; }

 private:
  // Reads a block of the file into ready_ as mono samples at the channel rate.
  void Fill() {
    constexpr sf_count_t kFrames = 1024;
    raw_.resize(static_cast<std::size_t>(kFrames * info_.channels));
    sf_count_t got = sf_readf_short(file_, raw_.data(), kFrames);
    if (got <= 0) {
      atEnd_ = true;
      return;
    }
    mono_.resize(static_cast<std::size_t>(got));
    for (sf_count_t i = 0; i < got; ++i) {
      int sum = 0;
      for (int c = 0; c < info_.channels; ++c) sum += raw_[static_cast<std::size_t>(i * info_.channels + c)];
      mono_[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(sum / info_.channels);
    }
    if (resampler_ == nullptr) {
      ready_.insert(ready_.end(), mono_.begin(), mono_.end());
      return;
    }
    resampled_.resize(mono_.size() * sampleRate_ / static_cast<unsigned>(info_.samplerate) + 64);
    spx_uint32_t inLen = static_cast<spx_uint32_t>(mono_.size());
    spx_uint32_t outLen = static_cast<spx_uint32_t>(resampled_.size());
    speex_resampler_process_int(resampler_, 0, mono_.data(), &inLen, resampled_.data(), &outLen);
    ready_.insert(ready_.end(), resampled_.begin(), resampled_.begin() + outLen);
  }

  std::mutex mutex_;
  SNDFILE *file_;
  SF_INFO info_;
  PSoundChannel::Directions dir_;
  unsigned sampleRate_;
  RealTimePacer pacer_;
  SpeexResamplerState *resampler_ = nullptr;
  std::vector<std::int16_t> ready_;
  // A block as read, mixed down and resampled; reused for every block.
  std::vector<short> raw_;
  std::vector<std::int16_t> mono_, resampled_;
  bool atEnd_ = false;
  std::size_t samplesSinceHeader_ = 0;  // written since the header was last brought up to date
  std::string error_;
};

}  // namespace

std::unique_ptr<PSoundChannel::Driver> OpenWAVFile(const OpenParams &params, std::string &error) {
  SF_INFO info{};
  SNDFILE *file = nullptr;
  if (params.dir == PSoundChannel::Recorder) {
    file = sf_open(params.device.c_str(), SFM_READ, &info);
    if (file != nullptr && (info.channels < 1 || info.samplerate < 1000 || info.samplerate > 192000)) {
      sf_close(file);
      error = "unusable WAV file: " + std::to_string(info.channels) + " channels at " +
              std::to_string(info.samplerate) + " Hz";
      return nullptr;
    }
  } else {
    info.samplerate = static_cast<int>(params.sampleRate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    file = sf_open(params.device.c_str(), SFM_WRITE, &info);
  }
  if (file == nullptr) {
    error = std::string("cannot open WAV file: ") + sf_strerror(nullptr);
    return nullptr;
  }
  return std::make_unique<WAVFileDriver>(file, info, params.dir, params.sampleRate);
}

}  // namespace plat::sound
