// Starting and stopping the looping tones, alone and from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "engine/CallProgressTones.h"
#include "engine/ToneLoop.h"

using namespace std::chrono_literals;
using Tlx::CallProgressTones;
using Tlx::ToneLoop;

namespace {

constexpr auto Generous = 10s;

// Waits for a condition to hold; false at the limit.
template <class F>
bool WaitFor(F condition, std::chrono::milliseconds limit = Generous) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::shared_ptr<MS::VoiceFile> LongClip() {
  plat::PDTMFEncoder encoder;
  encoder.AddTone(350, 440, 60000);
  return std::make_shared<MS::VoiceFile>(encoder, nullptr, "long");
}

// Records the most plays of one clip seen at once while it runs.
class PlayMonitor {
 public:
  explicit PlayMonitor(std::shared_ptr<MS::VoiceFile> clip)
      : clip_(std::move(clip)), thread_([this] {
          while (!done_) {
            unsigned n = clip_->GetPlays();
            if (n > most_) most_ = n;
            std::this_thread::yield();
          }
        }) {}
  ~PlayMonitor() { Finish(); }
  unsigned Finish() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return most_;
  }

 private:
  std::shared_ptr<MS::VoiceFile> clip_;
  std::atomic<bool> done_{false};
  std::atomic<unsigned> most_{0};
  std::thread thread_;
};

}  // namespace

TEST(ToneLoopTest, StartingTwicePlaysOnceAndStopEndsTheLoop) {
  ToneLoop tone(LongClip());
  PlayMonitor monitor(tone.GetClip());
  tone.Start();
  tone.Start();
  EXPECT_TRUE(tone.IsStarted());
  ASSERT_TRUE(WaitFor([&] { return tone.GetClip()->IsPlaying(); }));
  tone.Start();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(tone.GetClip()->GetPlays(), 1u);
  const auto stopped = std::chrono::steady_clock::now();
  tone.Stop();
  EXPECT_FALSE(tone.IsStarted());
  ASSERT_TRUE(tone.WaitForEnd(Generous));
  // Within a frame or so; the bound is loose for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s);
  EXPECT_FALSE(tone.GetClip()->IsPlaying());
  EXPECT_EQ(monitor.Finish(), 1u);
}

TEST(ToneLoopTest, TheClipRepeatsWhileStarted) {
  // A 60 ms clip: several rounds in a short while.
  ToneLoop tone(std::make_shared<MS::VoiceFile>(plat::PDTMFEncoder('2', 60), nullptr, "short"));
  tone.Start();
  // The ticket moves on only with a stop, so count the plays seen end.
  unsigned rounds = 0;
  bool wasPlaying = false;
  ASSERT_TRUE(WaitFor([&] {
    const bool playing = tone.GetClip()->IsPlaying();
    if (wasPlaying && !playing) ++rounds;
    wasPlaying = playing;
    return rounds >= 3;
  }));
  EXPECT_TRUE(tone.IsRunning());
  tone.Stop();
  EXPECT_TRUE(tone.WaitForEnd(Generous));
}

TEST(ToneLoopTest, StopRightAfterStartIsNeverLost) {
  // The stop lands anywhere from before the loop thread runs to inside the
  // opening of the sound device or the first frames.
  ToneLoop tone(LongClip());
  std::mt19937 random(7);
  for (int i = 0; i < 100; ++i) {
    tone.Start();
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500));
    tone.Stop();
    ASSERT_TRUE(tone.WaitForEnd(Generous)) << "round " << i;
    EXPECT_FALSE(tone.GetClip()->IsPlaying());
  }
}

TEST(ToneLoopTest, RestartWhileTheLoopEndsKeepsOneLoop) {
  ToneLoop tone(LongClip());
  PlayMonitor monitor(tone.GetClip());
  for (int i = 0; i < 10; ++i) {
    tone.Start();
    ASSERT_TRUE(WaitFor([&] { return tone.GetClip()->IsPlaying(); })) << "round " << i;
    tone.Stop();
    tone.Start();  // the old loop is still in its frame
    // Long after the old frame ended: one loop plays on.
    std::this_thread::sleep_for(60ms);
    EXPECT_TRUE(tone.IsRunning());
    EXPECT_TRUE(WaitFor([&] { return tone.GetClip()->IsPlaying(); })) << "round " << i;
    tone.Stop();
  }
  ASSERT_TRUE(tone.WaitForEnd(Generous));
  EXPECT_EQ(monitor.Finish(), 1u);
}

TEST(ToneLoopTest, StartAndStopFromSeveralThreadsAtOnce) {
  ToneLoop tone(LongClip());
  PlayMonitor monitor(tone.GetClip());
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 4; ++t)
    threads.emplace_back([&tone, t] {
      std::mt19937 random(t);
      for (int i = 0; i < 150; ++i) {
        if (random() % 2)
          tone.Start();
        else
          tone.Stop();
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
      }
    });
  for (auto &t : threads) t.join();
  tone.Stop();
  ASSERT_TRUE(tone.WaitForEnd(Generous));
  EXPECT_FALSE(tone.GetClip()->IsPlaying());
  EXPECT_LE(monitor.Finish(), 1u);
  // And it still starts afterwards.
  tone.Start();
  EXPECT_TRUE(WaitFor([&] { return tone.GetClip()->IsPlaying(); }));
}

TEST(ToneLoopTest, RunOnTheCallersThreadOnlyWhileStartedAndAlone) {
  ToneLoop tone(LongClip());
  tone.Run();  // not started: returns at once
  EXPECT_FALSE(tone.IsRunning());
  tone.Start();
  ASSERT_TRUE(WaitFor([&] { return tone.GetClip()->IsPlaying(); }));
  tone.Run();  // a loop runs already: returns at once
  EXPECT_EQ(tone.GetClip()->GetPlays(), 1u);
  tone.Stop();
  EXPECT_TRUE(tone.WaitForEnd(Generous));
}

TEST(ToneLoopTest, ReleasedWhilePlayingEndsTheLoopAndKeepsTheClip) {
  std::weak_ptr<MS::VoiceFile> clip;
  {
    ToneLoop tone(LongClip());
    clip = tone.GetClip();
    tone.Start();
    ASSERT_TRUE(WaitFor([&] { return tone.GetClip()->IsPlaying(); }));
  }
  // The destructor waited for the loop; the thread lets go of the clip as
  // it ends.
  EXPECT_TRUE(WaitFor([&] { return clip.expired(); }));
}

TEST(CallProgressTonesTest, DialAndRingBackStartAndStopIndependently) {
  CallProgressTones tones;
  tones.StartDialTone();
  tones.StartRingBackTone();
  auto dial = tones.GetDialTone();
  auto ring = tones.GetRingBackTone();
  ASSERT_TRUE(WaitFor([&] { return dial->GetClip()->IsPlaying() && ring->GetClip()->IsPlaying(); }));
  tones.StopDialTone();
  ASSERT_TRUE(dial->WaitForEnd(Generous));
  EXPECT_TRUE(ring->IsRunning());
  tones.StopRingBackTone();
  ASSERT_TRUE(ring->WaitForEnd(Generous));
  // Nothing starts the busy tone: its loop returns at once.
  tones.PlayBusyTone();
  EXPECT_FALSE(tones.GetBusyTone()->IsStarted());
}

TEST(CallProgressTonesTest, ShutdownWhileOtherThreadsStartAndStop) {
  auto tones = std::make_unique<CallProgressTones>();
  tones->StartDialTone();
  ASSERT_TRUE(WaitFor([&] { return tones->GetDialTone()->GetClip()->IsPlaying(); }));
  std::weak_ptr<MS::VoiceFile> dialClip = tones->GetDialTone()->GetClip();
  std::atomic<bool> go{true};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 random(t);
      while (go) {
        switch (random() % 4) {
          case 0: tones->StartDialTone(); break;
          case 1: tones->StopDialTone(); break;
          case 2: tones->StartRingBackTone(); break;
          default: tones->StopRingBackTone(); break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 1000));
      }
    });
  std::this_thread::sleep_for(20ms);
  tones->Shutdown();
  EXPECT_EQ(tones->GetDialTone(), nullptr);
  std::this_thread::sleep_for(20ms);
  go = false;
  for (auto &t : threads) t.join();
  // Starts after the shutdown do nothing; the clips go once their loops end.
  tones->StartDialTone();
  tones->Shutdown();
  EXPECT_TRUE(WaitFor([&] { return dialClip.expired(); }));
  tones.reset();
}

TEST(CallProgressTonesTest, KeyTonesPlaySynchronouslyAndSkipOtherCharacters) {
  // "1", "a" and "#": two 100 ms clips at real time, the letter skipped.
  const auto start = std::chrono::steady_clock::now();
  CallProgressTones::PlayDTMFTones("1a#");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 150ms);
  EXPECT_FALSE(CallProgressTones::GetKeyTone('1')->IsPlaying());
  EXPECT_FALSE(CallProgressTones::GetKeyTone('#')->IsPlaying());
  // Letters alone play nothing at all.
  const auto start2 = std::chrono::steady_clock::now();
  CallProgressTones::PlayDTMFTones("abc");
  EXPECT_LT(std::chrono::steady_clock::now() - start2, took);
}
