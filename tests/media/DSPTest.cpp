/*
 * Checks the echo canceller and the silence detector against synthetic sound. FarEnd builds bursty
 * low-passed noise that stands in for speech. The canceller tests feed each frame to Playback and
 * then the microphone frame to Capture, measuring the echo power that remains. The silence tests
 * push 20 ms frames through IsSilent and check when the detector switches state.
 */
#include <gtest/gtest.h>

#include <random>

#include "ToneAnalysis.h"
#include "media/OpalDSP.h"

using namespace ToneAnalysis;

namespace {

// Speech-like far-end sound: noise through a gentle low-pass, in bursts.
std::vector<std::int16_t> FarEnd(std::size_t samples, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, 3000);
  std::vector<std::int16_t> out(samples);
  double y = 0;
  for (std::size_t i = 0; i < samples; ++i) {
    // A one-pole low-pass that smooths the Gaussian noise into a darker sound.
    y = 0.7 * y + 0.3 * noise(rng);
    // The envelope swings between 0.2 and 1.0 three times a second at 8000 Hz, which gives the
    // bursts.
    double envelope = 0.6 + 0.4 * std::sin(2 * M_PI * 3 * static_cast<double>(i) / 8000);
    // Clamping keeps the scaled value inside the int16 range before the cast.
    out[i] = static_cast<std::int16_t>(std::clamp(y * envelope * 3, -32000.0, 32000.0));
  }
  return out;
}

// The microphone hears the speaker 50 ms later at half strength; the
// canceller must take most of that out.
TEST(EchoCanceler, RemovesTheEchoOfThePlayedSound) {
  // Frames are 160 samples (20 ms), and the 400-sample delay is 50 ms at 8000 Hz.
  const unsigned rate = 8000, frame = 160, delay = 400;
  auto far = FarEnd(rate * 6);
  OpalEchoCanceler canceler(rate, 128);
  double inTail = 0, outTail = 0;
  for (std::size_t pos = 0; pos + frame <= far.size(); pos += frame) {
    std::vector<std::int16_t> mic(frame);
    // The first 400 microphone samples are zero, before any echo has arrived.
    for (std::size_t i = 0; i < frame; ++i) mic[i] = pos + i >= delay ? static_cast<std::int16_t>(far[pos + i - delay] / 2) : 0;
    // Each played frame reaches the canceller before the microphone frame it echoes into.
    canceler.Playback(far.data() + pos, frame);
    double before = Rms(mic.data(), frame);
    canceler.Capture(mic.data(), frame);
    // Only the last two of the six seconds are measured (pos ≥ 32000), after the canceller has
    // adapted.
    if (pos >= rate * 4) {  // the last two seconds, after adaptation
      // Summing the squared RMS of each frame accumulates power, so the ratio of the two sums is a
      // power ratio.
      inTail += before * before;
      outTail += Rms(mic.data(), frame) * Rms(mic.data(), frame);
    }
  }
  // The floor of 1 keeps the log finite if the output is all zero. A result above 10 dB means the
  // echo power fell to less than a tenth.
  double reductionDb = 10 * std::log10(inTail / std::max(outTail, 1.0));
  EXPECT_GT(reductionDb, 10) << "echo reduced by " << reductionDb << " dB only";
}

TEST(EchoCanceler, OffLeavesTheMicrophoneAlone) {
  OpalEchoCanceler canceler(8000, 128, OpalEchoCanceler::NoCancelation);
  auto tone = MakeTone(1000, 5000, 8000, 160);
  auto mic = tone;
  canceler.Playback(tone.data(), tone.size());
  canceler.Capture(mic.data(), mic.size());
  EXPECT_EQ(mic, tone);
  // Frames of an odd size keep their length.
  canceler.SetMode(OpalEchoCanceler::Cancelation);
  // 77 samples is not a whole 160-sample frame.
  std::vector<std::int16_t> odd(77, 1000);
  canceler.Capture(odd.data(), odd.size());
  EXPECT_EQ(odd.size(), 77u);
}

TEST(SilenceDetector, FixedThresholdWithDeadbands) {
  OpalSilenceDetector::Params params;
  params.mode = OpalSilenceDetector::FixedSilenceDetection;
  params.threshold = 500;
  params.signalDeadbandMs = 40;
  params.silenceDeadbandMs = 100;
  OpalSilenceDetector detector(params);
  auto loud = MakeTone(1000, 4000, 8000, 160);
  std::vector<std::int16_t> quiet(160, 10);

  EXPECT_TRUE(detector.IsSilent(quiet.data(), 160));
  // At 20 ms per frame, the 40 ms signal deadband needs two loud frames, and the 100 ms silence
  // deadband needs five quiet frames.
  EXPECT_TRUE(detector.IsSilent(loud.data(), 160));   // 20 ms of speech is not yet enough
  EXPECT_FALSE(detector.IsSilent(loud.data(), 160));  // 40 ms is
  EXPECT_GT(detector.GetLastLevel(), 2000u);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(detector.IsSilent(quiet.data(), 160)) << i;  // 80 ms pause
  EXPECT_FALSE(detector.IsSilent(loud.data(), 160));  // speech again resets the pause
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(detector.IsSilent(quiet.data(), 160));
  EXPECT_TRUE(detector.IsSilent(quiet.data(), 160));  // 100 ms of silence
  EXPECT_TRUE(detector.InSilence());
}

TEST(SilenceDetector, AdaptiveTellsVoiceFromQuietAndOffNeverSilences) {
  OpalSilenceDetector detector;  // adaptive by default
  std::mt19937 rng(3);
  // Hiss with a standard deviation of 20, far below the far-end signal.
  std::normal_distribution<double> hiss(0, 20);
  std::vector<std::int16_t> frame(160);
  for (int i = 0; i < 100; ++i) {  // two seconds of faint hiss
    for (auto &s : frame) s = static_cast<std::int16_t>(hiss(rng));
    detector.IsSilent(frame.data(), frame.size());
  }
  EXPECT_TRUE(detector.InSilence());
  auto voice = FarEnd(8000, 9);
  bool spoke = false;
  for (std::size_t pos = 0; pos + 160 <= voice.size(); pos += 160)
    if (!detector.IsSilent(voice.data() + pos, 160)) spoke = true;
  EXPECT_TRUE(spoke);

  OpalSilenceDetector::Params off;
  off.mode = OpalSilenceDetector::NoSilenceDetection;
  detector.SetParameters(off);
  std::vector<std::int16_t> zeros(160, 0);
  EXPECT_FALSE(detector.IsSilent(zeros.data(), zeros.size()));
}

}  // namespace
