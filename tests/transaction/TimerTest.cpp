// The timer table and its ticks, driven by hand (the timer thread stopped)
// where the tick count matters, and by the timer thread once.
#include "transaction/SIPTimer.h"
#include "transaction/SIPTimerInterface.h"
#include "transaction/SIPTimerManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using SIPTimers::SIPTimer;
using SIPTimers::SIPTimerInterface;
using SIPTimers::SIPTimerManager;

class RecordingTimers : public SIPTimerInterface {
 public:
  explicit RecordingTimers(SIPTimerManager *manager) : SIPTimerInterface(manager, "test") {}
  ~RecordingTimers() override { StopAllTimers(); }

  void OnTransactionLifeSpanExpire(SIPTimer &) override { fired.push_back('L'); }
  void OnTimerExpire_A(SIPTimer &t) override {
    fired.push_back('A');
    intervals.push_back(t.GetInitialInterval());
    ++firedA;
  }
  void OnTimerExpire_B(SIPTimer &) override { fired.push_back('B'); }
  void OnTimerExpire_K(SIPTimer &) override { fired.push_back('K'); }

  std::vector<char> fired;
  std::vector<std::int64_t> intervals;
  std::atomic<int> firedA{0};
};

// A manager whose thread is stopped, so the test counts the ticks.
struct ManualTicks : ::testing::Test {
  ManualTicks() { manager.StopTimerThread(); }
  int TicksUntilFired(RecordingTimers &timers, std::size_t count, int limit = 1000) {
    for (int tick = 1; tick <= limit; ++tick) {
      manager.ProcessTimers();
      if (timers.fired.size() >= count) return tick;
    }
    return -1;
  }
  SIPTimerManager manager;
};

TEST_F(ManualTicks, ATimerFiresOnTheTickThatBringsItToZeroOrBelow) {
  const struct {
    std::int64_t interval;
    int tick;
  } cases[] = {{500, 5}, {450, 5}, {100, 1}, {1, 1}, {32000, 320}};
  for (const auto &c : cases) {
    RecordingTimers timers(&manager);
    timers.StartTimerA(c.interval);
    EXPECT_EQ(TicksUntilFired(timers, 1), c.tick) << c.interval;
    // A fired timer is inactive and out of the table; it fires once.
    EXPECT_FALSE(timers.IsTimerRunning(SIPTimerInterface::SlotA));
    EXPECT_EQ(manager.GetTimerCount(), 0u);
    for (int i = 0; i < 10; ++i) manager.ProcessTimers();
    EXPECT_EQ(timers.fired.size(), 1u);
  }
}

TEST_F(ManualTicks, RestartingARunningTimerReplacesItsInterval) {
  RecordingTimers timers(&manager);
  timers.StartTimerA(200);
  manager.ProcessTimers();
  timers.StartTimerA(1000);  // restarted before the old interval ran out
  EXPECT_EQ(TicksUntilFired(timers, 1), 10);
  ASSERT_EQ(timers.intervals.size(), 1u);
  EXPECT_EQ(timers.intervals[0], 1000);
}

TEST_F(ManualTicks, AStoppedTimerStaysInTheTableAndIsSkipped) {
  RecordingTimers timers(&manager);
  timers.StopTimerA();  // never started: nothing happens
  EXPECT_EQ(timers.GetTimer(SIPTimerInterface::SlotA), nullptr);

  timers.StartTimerA(200);
  timers.StartTimerB(300);
  timers.StopTimerA();
  EXPECT_EQ(manager.GetTimerCount(), 2u);  // A stopped but listed, B running
  for (int i = 0; i < 5; ++i) manager.ProcessTimers();
  EXPECT_EQ(timers.fired, std::vector<char>{'B'});
  EXPECT_EQ(manager.GetTimerCount(), 1u);  // B fired and left; A stays, inactive

  // Started again, it goes back to counting.
  timers.StartTimerA(100);
  manager.ProcessTimers();
  EXPECT_EQ(timers.fired, (std::vector<char>{'B', 'A'}));

  timers.StartTimerK(5000);
  timers.StopAllTimers();
  EXPECT_EQ(manager.GetTimerCount(), 0u);
  EXPECT_EQ(timers.GetTimer(SIPTimerInterface::SlotK), nullptr);
}

// Handlers run outside the table lock: another thread may start, stop and
// count timers meanwhile, and removing a timer waits for its running handler.
TEST_F(ManualTicks, HandlersRunOutsideTheTableLockAndRemovalWaitsForThem) {
  struct Blocking : RecordingTimers {
    using RecordingTimers::RecordingTimers;
    void OnTimerExpire_A(SIPTimer &t) override {
      RecordingTimers::OnTimerExpire_A(t);
      entered.set_value();
      release.get_future().wait();
    }
    std::promise<void> entered, release;
  };
  Blocking timers(&manager);
  RecordingTimers other(&manager);
  timers.StartTimerA(100);
  other.StartTimerB(1000);
  EXPECT_EQ(manager.GetPendingTimerCount(), 2u);

  auto tick = std::async(std::launch::async, [&] { manager.ProcessTimers(); });
  timers.entered.get_future().wait();
  auto busy = std::async(std::launch::async, [&] {
    other.StartTimerK(5000);
    other.StopTimerB();
    return manager.GetPendingTimerCount();
  });
  ASSERT_EQ(busy.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(busy.get(), 1u);  // K runs, B stopped, A out for firing

  std::atomic<bool> removed{false};
  auto remover = std::async(std::launch::async, [&] {
    timers.StopAllTimers();
    removed = true;
  });
  EXPECT_EQ(remover.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_FALSE(removed);
  timers.release.set_value();
  tick.get();
  remover.get();
  EXPECT_EQ(timers.firedA, 1);
  EXPECT_EQ(timers.GetTimer(SIPTimerInterface::SlotA), nullptr);
  other.StopAllTimers();
  EXPECT_EQ(manager.GetPendingTimerCount(), 0u);
}

// Timers due on one tick fire in the order of their ids; a handler that
// removes a later timer of the same tick keeps it from firing.
TEST_F(ManualTicks, ATimerRemovedByAnEarlierHandlerOfTheTickDoesNotFire) {
  struct Removing : RecordingTimers {
    using RecordingTimers::RecordingTimers;
    void OnTimerExpire_A(SIPTimer &t) override {
      RecordingTimers::OnTimerExpire_A(t);
      victim->StopAllTimers();
    }
    RecordingTimers *victim = nullptr;
  };
  Removing first(&manager);
  RecordingTimers second(&manager);
  first.victim = &second;
  first.StartTimerA(200);
  second.StartTimerB(150);  // later id, earlier deadline, same tick
  EXPECT_EQ(TicksUntilFired(first, 1), 2);
  EXPECT_TRUE(second.fired.empty());
  EXPECT_EQ(manager.GetTimerCount(), 0u);
}

TEST(TimerIds, RunFromOneTo2147483646AndStartAgain) {
  std::atomic<std::int32_t> counter{2147483645};
  EXPECT_EQ(SIPTimer::NextId(counter), 2147483646);
  EXPECT_EQ(SIPTimer::NextId(counter), 1);
  EXPECT_EQ(SIPTimer::NextId(counter), 2);
}

TEST(TimerThread, TicksEveryHundredMillisecondsOnItsOwnNamedThread) {
  SIPTimerManager manager;
  ASSERT_NE(manager.GetTimerThread(), nullptr);
  EXPECT_EQ(manager.GetTimerThread()->GetThreadName(), "SIP Timer Thread");
  EXPECT_EQ(manager.GetTimerThread()->GetStackSize(), plat::Thread::MinimumStackSize);

  RecordingTimers timers(&manager);
  const auto start = std::chrono::steady_clock::now();
  timers.StartTimerA(300);
  while (timers.firedA == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(3))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(timers.firedA, 1);
  EXPECT_GE(elapsed, 180);
  EXPECT_LE(elapsed, 700);
}

}  // namespace
