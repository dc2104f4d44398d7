#include "platform/Sync.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>
#include <pthread.h>

using namespace plat;
using namespace std::chrono_literals;

namespace {

class Probe : public Thread {
 public:
  Probe(std::string name, std::size_t stack) : Thread(std::move(name), stack) { Start(); }
  ~Probe() override { WaitForTermination(); }
  std::string seenName, kernelName;
  Thread *seenCurrent = nullptr;
  std::size_t stack = 0;

 protected:
  void Main() override {
    seenName = CurrentName();
    seenCurrent = Current();
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    kernelName = buf;
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }
};

TEST(Thread, FullNameKeptKernelNameTruncatedSmallStackRaised) {
  Probe p("Transport( WRITE ) long name", 10240);
  ASSERT_TRUE(p.WaitForTermination(5000ms));
  EXPECT_EQ(p.seenName, "Transport( WRITE ) long name");
  EXPECT_EQ(p.seenCurrent, &p);
  EXPECT_EQ(p.kernelName, "Transport( WRIT");
  EXPECT_GE(p.stack, Thread::MinimumStackSize);
  EXPECT_EQ(p.GetStackSize(), Thread::MinimumStackSize);
  EXPECT_TRUE(p.IsTerminated());
}

TEST(Thread, OtherThreadsHaveNoNameAndJoinLimitReportsFailure) {
  EXPECT_EQ(Thread::Current(), nullptr);
  EXPECT_EQ(Thread::CurrentName(), "");
  EXPECT_NE(Thread::CurrentId(), 0u);

  SyncPoint release;
  auto t = Thread::Create([&] { release.Wait(); }, "Blocked");
  EXPECT_FALSE(t->WaitForTermination(50ms));
  EXPECT_FALSE(t->IsTerminated());
  release.Signal();
  EXPECT_TRUE(t->WaitForTermination(5000ms));
}

TEST(Thread, SpawnedThreadDeletesItself) {
  // Shared with the thread's function: it is still inside Signal when the
  // test wakes and returns.
  auto done = std::make_shared<SyncPoint>();
  auto name = std::make_shared<std::string>();
  ASSERT_TRUE(Thread::Spawn([done, name] { *name = Thread::CurrentName(); done->Signal(); }, "Logon"));
  ASSERT_TRUE(done->Wait(5000ms));
  EXPECT_EQ(*name, "Logon");
}

TEST(Sync, SyncPointKeepsAndMergesSignals) {
  SyncPoint sp;
  EXPECT_FALSE(sp.Wait(10ms));
  sp.Signal();
  sp.Signal();
  EXPECT_TRUE(sp.Wait(0ms));   // kept while nobody waited
  EXPECT_FALSE(sp.Wait(10ms)); // two signals merged into one

  std::atomic<bool> woke{false};
  auto t = Thread::Create([&] { sp.Wait(); woke = true; }, "Waiter");
  Thread::Sleep(20ms);
  sp.Signal();
  ASSERT_TRUE(t->WaitForTermination(5000ms));
  EXPECT_TRUE(woke);
}

// A waiter lets its sync point go the moment its wait returns (one on the
// stack of a caller waiting for something to finish), while the signalling
// thread may still be inside Signal. A signal that touched the object after
// letting the waiter go shows here under ThreadSanitizer as a race with the
// destruction.
template <typename Event>
void DestroyEachRightAfterItsWait(std::function<Event *()> make) {
  std::atomic<Event *> pending{nullptr};
  std::atomic<bool> stop{false};
  auto signaller = Thread::Create(
      [&] {
        while (!stop) {
          if (Event *e = pending.exchange(nullptr)) e->Signal();
          else std::this_thread::yield();
        }
      },
      "Signaller");
  for (int round = 0; round < 300; ++round) {
    std::unique_ptr<Event> event(make());
    pending = event.get();
    // Half the rounds wait before the signal comes, half find it given.
    if (round % 2) Thread::Sleep(1ms);
    event->Wait();
  }
  stop = true;
  ASSERT_TRUE(signaller->WaitForTermination(5000ms));
}

TEST(Sync, SyncPointAndSemaphoreMayGoAsSoonAsTheirWaitReturns) {
  DestroyEachRightAfterItsWait<SyncPoint>([] { return new SyncPoint; });
  DestroyEachRightAfterItsWait<Semaphore>([] { return new Semaphore(0, 1); });
}

TEST(Sync, SemaphoreCountsUpToItsMaximum) {
  Semaphore s(0, 2);
  EXPECT_FALSE(s.Wait(5ms));
  EXPECT_TRUE(s.Signal());
  EXPECT_TRUE(s.Signal());
  EXPECT_FALSE(s.Signal());
  EXPECT_EQ(s.GetCount(), 2u);
  EXPECT_TRUE(s.Wait(0ms));
  EXPECT_TRUE(s.Wait(0ms));
  EXPECT_FALSE(s.Wait(5ms));
  Semaphore clipped(5, 3);
  EXPECT_EQ(clipped.GetCount(), 3u);
}

TEST(Sync, RecursiveMutexReenters) {
  Mutex m;
  Lock a(m);
  Lock b(m);
  SUCCEED();
}

// The spinning lock re-enters on its holder's thread, shuts every other
// thread out until the outermost hold ends, and keeps the sections of many
// threads apart.
TEST(Sync, AdaptiveMutexReentersAndExcludes) {
  AdaptiveMutex m;
  auto tryElsewhere = [&m] {
    bool taken = false;
    std::thread([&] {
      taken = m.try_lock();
      if (taken) m.unlock();
    }).join();
    return taken;
  };
  {
    std::lock_guard outer(m);
    {
      std::unique_lock inner(m);
      EXPECT_TRUE(m.try_lock());
      m.unlock();
    }
    EXPECT_FALSE(tryElsewhere()) << "free after an inner hold ended";
  }
  EXPECT_TRUE(tryElsewhere());

  constexpr int Threads = 4;
  constexpr int Rounds = 20000;
  long counter = 0;  // guarded by m alone
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < Rounds; ++i) {
        std::lock_guard a(m);
        std::lock_guard b(m);
        const long seen = counter;
        counter = seen + 1;
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(counter, long{Threads} * Rounds);
}

}  // namespace
