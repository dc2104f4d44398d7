/*
 * Exercises PSoundChannel through its null device and through WAV files, used in either direction
 * in place of sound hardware. A channel is built from a device name, a direction (Recorder or
 * Player) and optionally channels, rate and bits, and IsOpen and GetErrorText report how opening
 * went. The tests check that the null device paces reads at real time and returns silence, that a
 * file written as a Player reads back as a Recorder at the same or another rate, and that Abort
 * and Close wake a blocked Read. They also cover format limits, device listing, file errors and
 * buffer settings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/SoundChannel.h"

using plat::PSoundChannel;
using Clock = std::chrono::steady_clock;

namespace {

// Builds a sine of hz sampled at rate, rounded to 16 bits; for example, 1000 Hz at 8000 Hz gives 8
// samples per period, so rate / 5 samples are 200 ms holding 200 periods.
std::vector<std::int16_t> Tone(double hz, unsigned rate, std::size_t samples, double amplitude = 10000) {
  std::vector<std::int16_t> out(samples);
  for (std::size_t i = 0; i < samples; ++i)
    out[i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate)));
  return out;
}

// Frequency by counting rising zero crossings.
double ZeroCrossingHz(const std::vector<std::int16_t> &s, unsigned rate) {
  int crossings = 0;
  for (std::size_t i = 1; i < s.size(); ++i)
    if (s[i - 1] < 0 && s[i] >= 0) ++crossings;
  // Rising crossings per sample times the rate gives cycles per second: 225 crossings in 1800
  // samples at 8000 Hz gives 225 * 8000 / 1800 = 1000 Hz.
  return crossings * static_cast<double>(rate) / static_cast<double>(s.size());
}

long Millis(Clock::duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

// Names a WAV file in the system temp directory after the process id and a tag, so that cases and
// parallel test processes do not collide; the destructor removes it whether or not a channel ever
// created it.
class TempWAV {
 public:
  explicit TempWAV(const char *tag)
      : path_((std::filesystem::temp_directory_path() /
               ("tallix-sound-" + std::to_string(::getpid()) + "-" + tag + ".wav"))
                  .string()) {}
  ~TempWAV() { std::filesystem::remove(path_); }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

TEST(SoundChannel, NullDeviceGivesSilenceAtRealTimePace) {
  PSoundChannel mic(PSoundChannel::NullAudioDevice, PSoundChannel::Recorder);
  ASSERT_TRUE(mic.IsOpen()) << mic.GetErrorText();
  std::vector<std::int16_t> frame(160, 123);
  auto start = Clock::now();
  // Read takes a byte count: 320 bytes are 160 16-bit samples, which is 20 ms at the 8000 Hz this
  // recorder runs at.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(mic.Read(frame.data(), 320));
  long ms = Millis(Clock::now() - start);
  EXPECT_GE(ms, 90);   // five 20 ms frames
  // The upper bound catches a read that blocks far longer than real time; the lower bound leaves
  // slack for timer jitter.
  EXPECT_LT(ms, 400);
  EXPECT_EQ(mic.GetLastReadCount(), 320u);
  // The frame was filled with 123, so a read that left it untouched fails here.
  for (auto s : frame) ASSERT_EQ(s, 0);

  // A recorder does not play, a player does not record.
  EXPECT_FALSE(mic.Write(frame.data(), 320));
  // At 16000 Hz the same 320 bytes are only 10 ms.
  PSoundChannel speaker(PSoundChannel::NullAudioDevice, PSoundChannel::Player, 1, 16000);
  ASSERT_TRUE(speaker.IsOpen());
  EXPECT_TRUE(speaker.Write(frame.data(), 320));
  EXPECT_FALSE(speaker.Read(frame.data(), 320));
  // Half a sample is not a whole frame.
  EXPECT_FALSE(speaker.Write(frame.data(), 3));
}

TEST(SoundChannel, RefusesFormatsOtherThanMono16BitAt8Or16kHz) {
  struct Case {
    unsigned channels, rate, bits;
  };
  // Each case breaks one accepted value: stereo, 44.1 kHz, 8 bits, or a zero rate.
  for (const Case &c : {Case{2, 8000, 16}, Case{1, 44100, 16}, Case{1, 8000, 8}, Case{1, 0, 16}}) {
    PSoundChannel ch(PSoundChannel::NullAudioDevice, PSoundChannel::Player, c.channels, c.rate, c.bits);
    EXPECT_FALSE(ch.IsOpen()) << c.channels << " " << c.rate << " " << c.bits;
    // A refused format must also leave an explanation, not just a closed channel.
    EXPECT_FALSE(ch.GetErrorText().empty());
  }
}

TEST(SoundChannel, AbortAndCloseWakeABlockedRead) {
  for (bool close : {false, true}) {
    PSoundChannel mic(PSoundChannel::NullAudioDevice, PSoundChannel::Recorder);
    ASSERT_TRUE(mic.IsOpen());
    // 8000 samples are a whole second at 8 kHz, far longer than the 50 ms sleep, so the read is
    // still blocked when Abort or Close runs.
    std::vector<std::int16_t> second(8000);
    bool result = true;
    auto start = Clock::now();
    std::thread reader([&] { result = mic.Read(second.data(), second.size() * 2); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (close)
      mic.Close();
    else
      mic.Abort();
    reader.join();
    EXPECT_FALSE(result);
    // 700 ms is well short of the second the read would otherwise take, so passing shows the
    // wake-up ended it early.
    EXPECT_LT(Millis(Clock::now() - start), 700);
  }
}

TEST(SoundChannel, WAVFileRecordsTheSpeakerAndPlaysAsTheMicrophone) {
  for (unsigned rate : {8000u, 16000u}) {
    SCOPED_TRACE(rate);
    TempWAV file(rate == 8000 ? "rt8" : "rt16");
    // rate / 5 samples are 200 ms at either rate: 1600 at 8 kHz, 3200 at 16 kHz.
    auto tone = Tone(1000, rate, rate / 5);  // 200 ms
    {
      // The speaker lives in its own block so that its destructor finishes the file before the
      // microphone opens it.
      PSoundChannel speaker(file.path(), PSoundChannel::Player, 1, rate);
      ASSERT_TRUE(speaker.IsOpen()) << speaker.GetErrorText();
      // Writes in 20 ms frames of rate / 50 samples, doubled for bytes: 160 samples, or 320 bytes,
      // at 8 kHz.
      for (std::size_t pos = 0; pos < tone.size(); pos += rate / 50)
        ASSERT_TRUE(speaker.Write(tone.data() + pos, rate / 50 * 2));
    }
    PSoundChannel mic(file.path(), PSoundChannel::Recorder, 1, rate);
    ASSERT_TRUE(mic.IsOpen()) << mic.GetErrorText();
    std::vector<std::int16_t> back(tone.size());
    ASSERT_TRUE(mic.Read(back.data(), back.size() * 2));
    // The same rate is used both ways, so the samples must come back bit for bit.
    EXPECT_EQ(back, tone);
    // After the end the microphone is silent.
    std::vector<std::int16_t> after(rate / 50, 7);
    ASSERT_TRUE(mic.Read(after.data(), after.size() * 2));
    // Reading past the data succeeds and overwrites the 7s with zeros instead of failing.
    EXPECT_EQ(after, std::vector<std::int16_t>(rate / 50, 0));
  }
}

// A recording is kept readable while it runs: after a second of sound the
// file's header counts that second.
TEST(SoundChannel, WAVRecordingIsReadableWhileItRuns) {
  TempWAV file("running");
  auto tone = Tone(1000, 8000, 8000);
  PSoundChannel speaker(file.path(), PSoundChannel::Player);
  ASSERT_TRUE(speaker.IsOpen()) << speaker.GetErrorText();
  ASSERT_TRUE(speaker.Write(tone.data(), tone.size() * 2));

  // The speaker is still open here, so the microphone depends on a header already counting the
  // second written.
  PSoundChannel mic(file.path(), PSoundChannel::Recorder);
  ASSERT_TRUE(mic.IsOpen()) << mic.GetErrorText();
  std::vector<std::int16_t> back(tone.size() + 160, 7);
  ASSERT_TRUE(mic.Read(back.data(), back.size() * 2));
  EXPECT_TRUE(std::equal(tone.begin(), tone.end(), back.begin()));
  // The 160 samples past the second come back as silence, showing that the reader took the data
  // length from the header.
  EXPECT_EQ(std::vector<std::int16_t>(back.begin() + 8000, back.end()), std::vector<std::int16_t>(160, 0));
}

TEST(SoundChannel, WAVFileAtAnotherRateIsResampled) {
  TempWAV file("resample");
  {
    PSoundChannel speaker(file.path(), PSoundChannel::Player, 1, 16000);
    ASSERT_TRUE(speaker.IsOpen());
    auto tone = Tone(1000, 16000, 4800);  // 300 ms
    ASSERT_TRUE(speaker.Write(tone.data(), tone.size() * 2));
  }
  // The file holds 16 kHz samples and the microphone asks for 8 kHz, so 4800 samples become about
  // 2400, of which 2000 are read.
  PSoundChannel mic(file.path(), PSoundChannel::Recorder, 1, 8000);
  ASSERT_TRUE(mic.IsOpen());
  std::vector<std::int16_t> back(2000);
  ASSERT_TRUE(mic.Read(back.data(), back.size() * 2));
  // Skipping the first 200 samples keeps any settling at the start out of the count; the 1800 left
  // span 225 ms, about 225 cycles of 1000 Hz.
  std::vector<std::int16_t> middle(back.begin() + 200, back.begin() + 2000);
  EXPECT_NEAR(ZeroCrossingHz(middle, 8000), 1000, 20);
}

TEST(SoundChannel, MissingOrBrokenWAVFileIsAClearError) {
  PSoundChannel mic("/nonexistent/dir/none.wav", PSoundChannel::Recorder);
  EXPECT_FALSE(mic.IsOpen());
  // For a file device the error text must mention WAV.
  EXPECT_NE(mic.GetErrorText().find("WAV"), std::string::npos);
  PSoundChannel speaker("/nonexistent/dir/out.WAV", PSoundChannel::Player);
  EXPECT_FALSE(speaker.IsOpen());

  TempWAV junk("junk");
  { std::FILE *f = std::fopen(junk.path().c_str(), "wb"); std::fputs("RIFF this is not a wave file", f); std::fclose(f); }
  // The file begins with RIFF but has no valid header, so opening must fail on the content and not
  // only on a missing path.
  PSoundChannel broken(junk.path(), PSoundChannel::Recorder);
  EXPECT_FALSE(broken.IsOpen());
  std::int16_t sample = 0;
  // A channel that failed to open refuses to read.
  EXPECT_FALSE(broken.Read(&sample, 2));
}

// On a machine without a sound card PortAudio lists nothing, and that is
// not an error: the null device is always there and becomes the default.
TEST(SoundChannel, DeviceListWorksWithoutASoundCard) {
  // Stderr is captured across the listing and the failed open, so that library messages printed
  // while probing devices show up in the checks at the end.
  testing::internal::CaptureStderr();
  for (auto dir : {PSoundChannel::Recorder, PSoundChannel::Player}) {
    auto names = PSoundChannel::GetDeviceNames(dir);
    ASSERT_FALSE(names.empty());
    // In each direction the null device is listed last.
    EXPECT_EQ(names.back(), PSoundChannel::NullAudioDevice);
    std::string def = PSoundChannel::GetDefaultDevice(dir);
    EXPECT_FALSE(def.empty());
    // The null device must be the default only when it is the sole entry; otherwise the default
    // may be a real card.
    if (names.size() == 1) {
      EXPECT_EQ(def, PSoundChannel::NullAudioDevice);
    }
  }
  PSoundChannel none("No Such Sound Card", PSoundChannel::Player);
  std::string noise = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(none.IsOpen());
  EXPECT_FALSE(none.GetErrorText().empty());
  EXPECT_EQ(noise.find("ALSA lib"), std::string::npos) << noise;
  EXPECT_EQ(noise.find("jack server"), std::string::npos) << noise;
}

TEST(SoundChannel, BufferSettings) {
  // A channel that is not yet open already reports 2 buffers of 320 bytes.
  PSoundChannel ch;
  std::size_t size = 0;
  unsigned count = 0;
  ASSERT_TRUE(ch.GetBuffers(size, count));
  EXPECT_EQ(size, 320u);
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(ch.SetBuffers(640, 5));
  // 641 bytes are not a whole number of 16-bit samples, and a count of zero is refused; both calls
  // leave 640 x 5 in place, as checked next.
  EXPECT_FALSE(ch.SetBuffers(641, 5));
  EXPECT_FALSE(ch.SetBuffers(640, 0));
  ch.GetBuffers(size, count);
  EXPECT_EQ(size, 640u);
  EXPECT_EQ(count, 5u);
  ASSERT_TRUE(ch.Open(PSoundChannel::NullAudioDevice, PSoundChannel::Player));
  EXPECT_TRUE(ch.SetBuffers(320, 3));  // the null device keeps running
  EXPECT_TRUE(ch.IsOpen());
}

}  // namespace
