/*
 * Wraps speexdsp echo cancellation and adds a level-based silence detector, both for 16-bit
 * samples. OpalEchoCanceler collects played and captured samples into whole 20 ms frames. Played
 * frames are fed to the echo state as the reference signal. Captured frames pass through the echo
 * filter and then the preprocessor, and are queued so Capture can hand back exactly as many
 * samples as it was given. A mutex guards SetMode, Playback and Capture, and a mode change
 * rebuilds both speex states. OpalSilenceDetector compares each frame's mean absolute level with a
 * fixed threshold or an adaptive noise floor, and changes its silent or speaking state only after
 * a run of frames lasting a deadband.
 */
#include "media/OpalDSP.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cstdlib>

// ---------------------------------------------------------------------------
// Echo cancellation

OpalEchoCanceler::OpalEchoCanceler(unsigned clockRate, unsigned tailMs, Mode mode)
    : mode_(mode),
      clockRate_(clockRate == 0 ? 8000 : clockRate),
      frameSamples_(clockRate_ / 50),  // 20 ms
      tailSamples_(std::max(1u, tailMs) * clockRate_ / 1000) {
  // With clockRate 8000 and tailMs 128, frames are 160 samples and the filter tail is 1024
  // samples; a clock rate of 0 is taken as 8000 and a tail of 0 as 1 ms.
  Reset();
}

OpalEchoCanceler::~OpalEchoCanceler() {
  if (preprocess_ != nullptr) speex_preprocess_state_destroy(preprocess_);
  if (echo_ != nullptr) speex_echo_state_destroy(echo_);
}

// Rebuilds both speex states and drops every buffered sample, so all echo adaptation restarts and
// the frame alignment begins again from the next call.
void OpalEchoCanceler::Reset() {
  if (preprocess_ != nullptr) speex_preprocess_state_destroy(preprocess_);
  if (echo_ != nullptr) speex_echo_state_destroy(echo_);
  echo_ = speex_echo_state_init(static_cast<int>(frameSamples_), static_cast<int>(tailSamples_));
  int rate = static_cast<int>(clockRate_);
  speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  preprocess_ = speex_preprocess_state_init(static_cast<int>(frameSamples_), rate);
  // The preprocessor only removes the echo the filter left; no noise or
  // level changes of its own.
  int off = 0;
  speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_DENOISE, &off);
  speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_AGC, &off);
  // Links the preprocessor to the echo state so it can suppress the residual echo that the filter
  // reports.
  speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
  capturePending_.clear();
  captureOut_.clear();
  playbackPending_.clear();
}

void OpalEchoCanceler::SetMode(Mode mode) {
  std::lock_guard lock(mutex_);
  // Keeps the current adaptation when the mode does not change. Reset runs under this lock and
  // takes none of its own.
  if (mode == mode_) return;
  mode_ = mode;
  Reset();
}

void OpalEchoCanceler::Playback(const std::int16_t *samples, std::size_t count) {
  std::lock_guard lock(mutex_);
  // With cancellation off, neither the reference nor the captured audio is touched, so Capture
  // leaves its samples as they were.
  if (mode_ == NoCancelation || count == 0) return;
  playbackPending_.insert(playbackPending_.end(), samples, samples + count);
  std::size_t used = 0;
  // Feeds only whole frames and keeps the remainder for the next call: with 160-sample frames and
  // 400 pending, two frames go in and 80 samples stay.
  for (; used + frameSamples_ <= playbackPending_.size(); used += frameSamples_)
    speex_echo_playback(echo_, playbackPending_.data() + used);
  playbackPending_.erase(playbackPending_.begin(), playbackPending_.begin() + static_cast<std::ptrdiff_t>(used));
}

void OpalEchoCanceler::Capture(std::int16_t *samples, std::size_t count) {
  std::lock_guard lock(mutex_);
  if (mode_ == NoCancelation || count == 0) return;
  capturePending_.insert(capturePending_.end(), samples, samples + count);
  std::vector<std::int16_t> out(frameSamples_);
  std::size_t used = 0;
  for (; used + frameSamples_ <= capturePending_.size(); used += frameSamples_) {
    speex_echo_capture(echo_, capturePending_.data() + used, out.data());
    // The preprocessor works in place on the frame the echo filter wrote to out.
    speex_preprocess_run(preprocess_, out.data());
    captureOut_.insert(captureOut_.end(), out.begin(), out.end());
  }
  capturePending_.erase(capturePending_.begin(), capturePending_.begin() + static_cast<std::ptrdiff_t>(used));
  // Hand back as many processed samples as came in; when frames of another
  // size leave the canceller short (only at the start), the front is silent.
  std::size_t have = std::min(count, captureOut_.size());
  // Example with 160-sample frames: a first call with 100 samples processes no frame and returns
  // 100 zeros. The next call with 100 samples has 200 pending, processes one frame, returns its
  // first 100 samples and keeps 60 for later.
  std::fill(samples, samples + (count - have), std::int16_t{0});
  std::copy_n(captureOut_.begin(), have, samples + (count - have));
  captureOut_.erase(captureOut_.begin(), captureOut_.begin() + static_cast<std::ptrdiff_t>(have));
}

// ---------------------------------------------------------------------------
// Silence detection

OpalSilenceDetector::OpalSilenceDetector() : OpalSilenceDetector(Params()) {}

OpalSilenceDetector::OpalSilenceDetector(const Params &params, unsigned clockRate)
    : params_(params), clockRate_(clockRate == 0 ? 8000 : clockRate) {}

OpalSilenceDetector::~OpalSilenceDetector() = default;

// Returns to silence and marks the noise floor as unlearned (negative), so the next adaptive frame
// seeds it.
void OpalSilenceDetector::SetParameters(const Params &params) {
  params_ = params;
  inSilence_ = true;
  speechTicks_ = silenceTicks_ = 0;
  noiseFloor_ = -1;
}

// The level is the mean absolute sample value, for example 100 and -300 give 200. An empty frame
// has level 0. In fixed mode, a level equal to the threshold counts as silence.
bool OpalSilenceDetector::FrameHasSpeech(const std::int16_t *samples, std::size_t count) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += static_cast<std::uint64_t>(std::abs(static_cast<int>(samples[i])));
  lastLevel_ = count == 0 ? 0 : static_cast<unsigned>(sum / count);
  if (params_.mode == FixedSilenceDetection) return lastLevel_ > params_.threshold;

  // Adaptive: the noise floor follows quieter frames quickly and louder ones
  // slowly (over some seconds), so speech stands out against it while a
  // steady background sinks into it. (speexdsp's own voice detection is a
  // stop-gap by its authors' account and misjudges steady hiss.)
  const double level = lastLevel_;
  if (noiseFloor_ < 0) noiseFloor_ = level;
  // The floor factor 3.16 is 10 dB, and the minimum of 30 keeps near-digital silence from ever
  // counting as speech.
  const bool speech = level > std::max(noiseFloor_ * 3.16, 30.0);  // 10 dB over the floor
  // A 160-sample frame at 8000 Hz gives 0.02 s. The floor then moves 20% of the way toward a
  // quieter level, 1% toward a louder non-speech level, and 0.1% toward speech.
  const double frameShare = static_cast<double>(count) / clockRate_;  // seconds in this frame
  if (level < noiseFloor_)
    noiseFloor_ += (level - noiseFloor_) * std::min(1.0, frameShare * 10);  // ~100 ms
  else
    noiseFloor_ += (level - noiseFloor_) * std::min(1.0, frameShare / (speech ? 20 : 2));
  return speech;
}

bool OpalSilenceDetector::IsSilent(const std::int16_t *samples, std::size_t count) {
  // No measurement is made in this mode, so lastLevel_ keeps its previous value.
  if (params_.mode == NoSilenceDetection) {
    inSilence_ = false;
    return false;
  }
  bool speech = FrameHasSpeech(samples, count);
  const auto ticks = static_cast<unsigned>(count);
  if (speech) {
    silenceTicks_ = 0;
    speechTicks_ += ticks;
    // Ticks are samples: a 80 ms signal deadband at 8000 Hz needs 640 samples of unbroken speech,
    // four 160-sample frames, before the state turns to speaking. A deadband of 0 switches on the
    // first frame.
    if (inSilence_ && speechTicks_ >= params_.signalDeadbandMs * clockRate_ / 1000) inSilence_ = false;
  } else {
    speechTicks_ = 0;
    silenceTicks_ += ticks;
    // Any speech frame resets this count, so only unbroken silence lasting the deadband turns the
    // state back to silent.
    if (!inSilence_ && silenceTicks_ >= params_.silenceDeadbandMs * clockRate_ / 1000) inSilence_ = true;
  }
  return inSilence_;
}
