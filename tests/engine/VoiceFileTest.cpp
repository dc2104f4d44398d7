// The clips' contents, measured from their samples, and their playing to a
// WAV file device.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "ToneTestSupport.h"
#include "engine/CallProgressTones.h"
#include "media/MediaTestSupport.h"
#include "platform/SoundChannel.h"

using namespace tonetest;
using Tlx::CallProgressTones;

namespace {

// A piece of a tone as the test expects it: two frequencies (0 for silence).
struct Piece {
  // ExpectPieces looks only at f1 to tell silence from tone, so a silent piece needs f1 of 0 and
  // its f2 is never read; milliseconds sets how many samples the piece takes.
  double f1, f2;
  unsigned milliseconds;
};

// One clip's expectations: name is matched against clip names by ClipOf, the pieces must cover the
// samples end to end, and cadence must equal what Cadence measures, stretch for stretch.
struct ToneCase {
  const char *name;
  std::vector<Piece> pieces;
  std::vector<Stretch> cadence;
};

// Searches the dial, ring-back and busy tones of the given object, skipping any null tone, and
// returns the clip whose name matches; a name that matches none gives nullptr.
std::shared_ptr<MS::VoiceFile> ClipOf(CallProgressTones &tones, const std::string &name) {
  for (const auto &tone : {tones.GetDialTone(), tones.GetRingBackTone(), tones.GetBusyTone()})
    if (tone && tone->GetClip()->GetName() == name) return tone->GetClip();
  return nullptr;
}

// Checks that each piece holds its two frequencies at the encoder's level and
// little else; silence is all zero.
void ExpectPieces(const std::vector<std::int16_t> &s, const std::vector<Piece> &pieces) {
  std::size_t from = 0;
  for (const auto &p : pieces) {
    // Samples in this piece: at 8000 samples per second, as the 800-sample 100 ms key clips below
    // imply, a 400 ms burst is 3200 samples.
    const std::size_t count = std::size_t{p.milliseconds} * Rate / 1000;
    // A failed ASSERT here returns from this helper only; the calling test goes on.
    ASSERT_LE(from + count, s.size());
    // A window well inside the piece, clear of its edges.
    const std::size_t w = std::min<std::size_t>(count - Rate / 50, Rate);
    const std::int16_t *win = s.data() + from + Rate / 100;
    if (p.f1 == 0) {
      // Gaps must be exact digital silence, not merely quiet.
      EXPECT_EQ(ToneAnalysis::Rms(win, w), 0) << "at " << from;
    } else {
      // Each tone frequency must measure within 10% of the encoder's ToneAmplitude, while probes
      // 75 Hz below f1, 75 Hz above f2 and at 1000 Hz (275, 515 and 1000 Hz for dial tone) must
      // stay under 5% of it.
      const double level = plat::PDTMFEncoder::ToneAmplitude;
      for (double f : {p.f1, p.f2})
        EXPECT_NEAR(ToneAnalysis::Goertzel(win, w, f, Rate), level, level * 0.1) << f << " Hz at " << from;
      // Nothing much beside the two.
      for (double f : {p.f1 - 75, p.f2 + 75, 1000.0})
        EXPECT_LT(ToneAnalysis::Goertzel(win, w, f, Rate), level * 0.05) << f << " Hz at " << from;
    }
    from += count;
  }
  // The pieces must account for every sample, so samples left over after the last piece fail the
  // check.
  EXPECT_EQ(from, s.size());
}

}  // namespace

TEST(VoiceFileTest, CallProgressClipsHaveTheirFrequenciesAndCadence) {
  // TONE_US is ten 10 s pieces, one unbroken 100 s tone that Cadence reports as a single stretch;
  // RING_US runs 3 s in all and BUSY_US 1 s.
  const std::vector<ToneCase> cases = {
      {"TONE_US", std::vector<Piece>(10, {350, 440, 10000}), {{true, 100000}}},
      {"RING_US",
       {{400, 450, 400}, {0, 0, 200}, {400, 450, 400}, {0, 0, 2000}},
       {{true, 400}, {false, 200}, {true, 400}, {false, 2000}}},
      {"BUSY_US", {{480, 620, 500}, {0, 0, 500}}, {{true, 500}, {false, 500}}},
  };
  CallProgressTones tones;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto clip = ClipOf(tones, c.name);
    ASSERT_NE(clip, nullptr);
    // Clip length is in bytes and must be a whole number of frames.
    EXPECT_EQ(clip->GetLength() % MS::VoiceFile::FrameBytes, 0u);
    const auto s = Samples(*clip);
    // Exact equality needs every tone edge on a 10 ms boundary, since Cadence measures in 10 ms
    // blocks.
    EXPECT_EQ(Cadence(s), c.cadence);
    ExpectPieces(s, c.pieces);
  }
}

TEST(VoiceFileTest, KeyClipsDecodeAsTheirDigits) {
  const std::string digits = "0123456789*#";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    SCOPED_TRACE(std::string(1, digits[i]));
    MS::VoiceFile *clip = CallProgressTones::GetKeyTone(digits[i]);
    ASSERT_NE(clip, nullptr);
    // Names follow the key's index in the string, so '*' is DTMF_10 and '#' DTMF_11.
    EXPECT_EQ(clip->GetName(), "DTMF_" + std::to_string(i));
    // 1600 bytes for 100 ms, against the 800 samples per key clip counted in the WAV test below,
    // makes two bytes per sample.
    EXPECT_EQ(clip->GetLength(), 1600u);  // 100 ms
    EXPECT_EQ(DecodeDTMF(Samples(*clip)), std::string(1, digits[i]));
  }
  // The same clip every time, and none for anything else.
  EXPECT_EQ(CallProgressTones::GetKeyTone('#'), CallProgressTones::GetKeyTone('#'));
  // The explicit length keeps the trailing NUL as a sixth case, so A, D, lower-case a, space,
  // comma and NUL each map to no clip.
  for (char c : std::string("aA D,\0", 6)) EXPECT_EQ(CallProgressTones::GetKeyTone(c), nullptr) << int(c);
}

TEST(VoiceFileTest, ClipPlayedToAWavFileLandsThereWithItsFrequencies) {
  CallProgressTones tones;
  auto ring = ClipOf(tones, "RING_US");
  const std::string path = mediatest::TempPath("ring.wav");
  {
    plat::PSoundChannel wav(path, plat::PSoundChannel::Player);
    ASSERT_TRUE(wav.IsOpen()) << wav.GetErrorText();
    EXPECT_TRUE(ring->WriteFrames(wav));
    // Once WriteFrames has returned, the clip no longer reports playing.
    EXPECT_FALSE(ring->IsPlaying());
  }
  unsigned rate = 0;
  const auto recorded = mediatest::ReadWav(path, &rate);
  std::filesystem::remove(path);
  EXPECT_EQ(rate, Rate);
  // The file must hold exactly the clip's samples, none added or lost.
  EXPECT_EQ(recorded, Samples(*ring));
  EXPECT_EQ(Cadence(recorded), (std::vector<Stretch>{{true, 400}, {false, 200}, {true, 400}, {false, 2000}}));
  // The window starts 25 ms in and ends at 275 ms, inside the 400 ms first burst, where both ring
  // frequencies must measure above 4000.
  const std::size_t w = Rate / 4;  // 250 ms inside the first burst
  EXPECT_GT(ToneAnalysis::Goertzel(recorded.data() + Rate / 40, w, 400, Rate), 4000);
  EXPECT_GT(ToneAnalysis::Goertzel(recorded.data() + Rate / 40, w, 450, Rate), 4000);
}

TEST(VoiceFileTest, KeyClipPlayedToAWavFileDecodes) {
  const std::string path = mediatest::TempPath("key.wav");
  {
    plat::PSoundChannel wav(path, plat::PSoundChannel::Player);
    ASSERT_TRUE(wav.IsOpen()) << wav.GetErrorText();
    // The three clips go into one file back to back.
    for (char c : std::string("5*#")) EXPECT_TRUE(CallProgressTones::GetKeyTone(c)->WriteFrames(wav));
  }
  const auto recorded = mediatest::ReadWav(path);
  std::filesystem::remove(path);
  // Three 100 ms clips of 800 samples each.
  EXPECT_EQ(recorded.size(), 3u * 800);
  EXPECT_EQ(DecodeDTMF(recorded), "5*#");
}

TEST(VoiceFileTest, StopEndsAPlayWithinAFrame) {
  CallProgressTones tones;
  auto dial = ClipOf(tones, "TONE_US");  // 100 s long
  const std::string path = mediatest::TempPath("stop.wav");
  plat::PSoundChannel wav(path, plat::PSoundChannel::Player);
  ASSERT_TRUE(wav.IsOpen()) << wav.GetErrorText();
  // WriteFrames runs on another thread so that this one can call Stop while the clip plays.
  auto play = std::async(std::launch::async, [&] { return dial->WriteFrames(wav); });
  while (!dial->IsPlaying()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  dial->Stop();
  // A paced play of the 100 s clip would far outlast this 10 s wait, so a ready future shows that
  // Stop ended it early; the play still reports success.
  ASSERT_EQ(play.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(play.get());
  EXPECT_FALSE(dial->IsPlaying());
  // Closing finishes the file before it is read, since the channel is still in scope here.
  wav.Close();
  const auto recorded = mediatest::ReadWav(path);
  std::filesystem::remove(path);
  // At least one 160-sample frame, less than 10 s of sound, and never a partial frame.
  EXPECT_GE(recorded.size(), 160u);
  EXPECT_LT(recorded.size(), Rate * 10);
  EXPECT_EQ(recorded.size() % 160, 0u);  // whole frames
}

TEST(VoiceFileTest, StopBeforeThePlayStartsIsNotLost) {
  // A 60 s clip with no channel of its own.
  auto clip = std::make_shared<MS::VoiceFile>(plat::PDTMFEncoder('1', 60000), nullptr, "long");
  // A Stop after TakeTicket but before the play must cancel the play started with that ticket, so
  // WriteFrames and Play both return true long before 60 s.
  const auto ticket = clip->TakeTicket();
  clip->Stop();
  plat::PSoundChannel null(plat::PSoundChannel::NullAudioDevice, plat::PSoundChannel::Player);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(clip->WriteFrames(null, ticket));
  EXPECT_TRUE(clip->Play(ticket));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(VoiceFileTest, ClipWithAChannelOfItsOwnNeitherPlaysNorWrites) {
  plat::PSoundChannel null(plat::PSoundChannel::NullAudioDevice, plat::PSoundChannel::Player);
  MS::VoiceFile clip(plat::PDTMFEncoder('1', 100), &null, "own");
  // A clip given its own channel at construction refuses both Play and WriteFrames, though its 100
  // ms of data is still built.
  EXPECT_FALSE(clip.Play());
  EXPECT_FALSE(clip.WriteFrames(null));
  EXPECT_EQ(clip.GetLength(), 1600u);
}

TEST(VoiceFileTest, AFailingDeviceIsReportedAndStillPaced) {
  MS::VoiceFile clip(plat::PDTMFEncoder('1', 100), nullptr, "key");
  plat::PSoundChannel closed;  // never opened: every write fails
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(clip.WriteFrames(closed));
  // Every write fails, yet the 100 ms clip still takes at least 75 ms, so a broken device does not
  // turn playback into a busy loop.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(75));
}
