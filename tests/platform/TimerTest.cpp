#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace plat;
using namespace std::chrono_literals;

namespace {

// Waits for a one-shot timer started now to fire after the delay: the
// housekeeper has run every timer due before it by then.
bool WaitPast(std::chrono::milliseconds delay) {
  SyncPoint fired;
  Timer marker([&] { fired.Signal(); });
  marker.StartOnce(delay);
  return fired.Wait(5000ms + delay);
}

TEST(Timer, OneShotFiresOnceOnTheHousekeeper) {
  SyncPoint fired;
  std::atomic<int> count{0};
  std::string name;
  Timer t([&] { name = Thread::CurrentName(); ++count; fired.Signal(); });
  t.StartOnce(10ms);
  EXPECT_TRUE(t.IsRunning());
  ASSERT_TRUE(fired.Wait(5000ms));
  ASSERT_TRUE(WaitPast(40ms));
  EXPECT_EQ(count, 1);
  EXPECT_FALSE(t.IsRunning());
  EXPECT_EQ(name, "Housekeeper");
}

TEST(Timer, PeriodicStopsAndRestartsFromItsOwnNotifier) {
  SyncPoint done;
  std::atomic<int> count{0};
  Timer t;
  t.SetNotifier([&] {
    if (++count == 3) {
      t.Stop();  // never waits for itself
      done.Signal();
    }
  });
  t.RunContinuous(5ms);
  ASSERT_TRUE(done.Wait(5000ms));
  ASSERT_TRUE(WaitPast(30ms));
  EXPECT_EQ(count, 3);
  EXPECT_FALSE(t.IsRunning());

  // A one-shot restarted from its notifier keeps firing.
  std::atomic<int> shots{0};
  Timer again;
  again.SetNotifier([&] {
    if (++shots < 3) again.StartOnce(5ms);
    else done.Signal();
  });
  again.StartOnce(5ms);
  ASSERT_TRUE(done.Wait(5000ms));
  EXPECT_EQ(shots, 3);
}

TEST(Timer, StopFromAnotherThreadWaitsForARunningNotifier) {
  SyncPoint entered;
  std::atomic<bool> inside{false};
  Timer t([&] {
    inside = true;
    entered.Signal();
    Thread::Sleep(50ms);
    inside = false;
  });
  t.StartOnce(1ms);
  ASSERT_TRUE(entered.Wait(5000ms));
  t.Stop();
  EXPECT_FALSE(inside);
}

TEST(Timer, NotifierMayDestroyItsTimer) {
  // Held by the notifier's copy as well: the housekeeper is still inside
  // Signal when the test wakes and returns.
  auto done = std::make_shared<SyncPoint>();
  auto *t = new Timer;
  t->SetNotifier([t, done] {
    delete t;
    done->Signal();
  });
  t->StartOnce(1ms);
  ASSERT_TRUE(done->Wait(5000ms));
}

TEST(Timer, StoppedTimerNeverFires) {
  std::atomic<int> count{0};
  {
    Timer t([&] { ++count; });
    t.StartOnce(20ms);
    t.Stop();
  }
  ASSERT_TRUE(WaitPast(40ms));
  EXPECT_EQ(count, 0);
}

}  // namespace
