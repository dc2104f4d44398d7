// Voice processing on 16-bit PCM: echo cancellation and silence detection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

struct SpeexEchoState_;
struct SpeexPreprocessState_;

// Acoustic echo cancellation. The speaker path hands every played frame to
// Playback; the microphone path passes every recorded frame through Capture,
// which removes the echo of the played sound in place. Frames may be of any
// length; the canceller works on frames of its own size internally.
// Playback and Capture may run on different threads.
class OpalEchoCanceler {
 public:
  enum Mode { NoCancelation, Cancelation };

  // tailMs: longest echo path handled.
  explicit OpalEchoCanceler(unsigned clockRate = 8000, unsigned tailMs = 128, Mode mode = Cancelation);
  ~OpalEchoCanceler();
  OpalEchoCanceler(const OpalEchoCanceler &) = delete;
  OpalEchoCanceler &operator=(const OpalEchoCanceler &) = delete;

  void SetMode(Mode mode);
  Mode GetMode() const { return mode_; }

  void Playback(const std::int16_t *samples, std::size_t count);
  void Capture(std::int16_t *samples, std::size_t count);

 private:
  void Reset();

  Mode mode_;
  unsigned clockRate_;
  unsigned frameSamples_;
  unsigned tailSamples_;
  SpeexEchoState_ *echo_ = nullptr;
  SpeexPreprocessState_ *preprocess_ = nullptr;
  std::vector<std::int16_t> capturePending_;  // part frame waiting for more
  std::vector<std::int16_t> captureOut_;      // processed samples not yet handed back
  std::vector<std::int16_t> playbackPending_;
  std::mutex mutex_;
};

// Silence detection on the microphone path: tells whether a frame carries
// speech, with deadbands so that short pauses and clicks do not toggle it.
class OpalSilenceDetector {
 public:
  enum Mode {
    NoSilenceDetection,        // every frame is speech
    FixedSilenceDetection,     // speech when the mean level exceeds the threshold
    AdaptiveSilenceDetection,  // speech when the level stands 10 dB over the tracked noise floor
  };
  struct Params {
    Mode mode = AdaptiveSilenceDetection;
    unsigned threshold = 500;        // fixed mode: mean absolute sample level
    unsigned signalDeadbandMs = 20;  // speech needed to leave silence
    unsigned silenceDeadbandMs = 400;  // silence needed to enter silence
  };

  OpalSilenceDetector();  // default parameters, 8000 Hz
  explicit OpalSilenceDetector(const Params &params, unsigned clockRate = 8000);
  ~OpalSilenceDetector();
  OpalSilenceDetector(const OpalSilenceDetector &) = delete;
  OpalSilenceDetector &operator=(const OpalSilenceDetector &) = delete;

  void SetParameters(const Params &params);
  const Params &GetParameters() const { return params_; }

  // Looks at one frame (any length; adaptive mode expects 10 to 30 ms) and
  // answers whether the stream is now in silence (nothing need be sent).
  bool IsSilent(const std::int16_t *samples, std::size_t count);
  bool InSilence() const { return inSilence_; }
  // Mean absolute level of the last frame looked at.
  unsigned GetLastLevel() const { return lastLevel_; }

 private:
  bool FrameHasSpeech(const std::int16_t *samples, std::size_t count);

  Params params_;
  unsigned clockRate_;
  double noiseFloor_ = -1;  // mean level of the background; < 0 until the first frame
  bool inSilence_ = true;
  unsigned speechTicks_ = 0;   // speech seen since silence began
  unsigned silenceTicks_ = 0;  // silence seen since speech began
  unsigned lastLevel_ = 0;
};
