#include "tools/EventQueue.h"

#include "platform/Sync.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

using namespace EQ;
using namespace std::chrono_literals;

namespace {

// A latch the notifier can wait on until the test opens it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void Open() {
    std::lock_guard l(m);
    open = true;
    cv.notify_all();
  }
  void Pass() {
    std::unique_lock l(m);
    cv.wait(l, [this] { return open; });
  }
};

TEST(EventQueue, RefusesEventsBeyondItsMaximum) {
  Gate gate;
  plat::Semaphore taken(0, 100);
  std::atomic<int> delivered{0};
  {
    EventQueue q([&](EventQueue &, void *) { taken.Signal(); gate.Pass(); ++delivered; }, 1, 0, 1, "Call");
    int a, b, c;
    ASSERT_TRUE(q.PostEvent(&a));
    ASSERT_TRUE(taken.Wait(5000ms));  // the processor holds a
    EXPECT_TRUE(q.PostEvent(&b));     // one waiting cell
    EXPECT_FALSE(q.PostEvent(&c));    // the maximum is reached
    EXPECT_EQ(q.GetSize(), 1u);
    gate.Open();
  }
  EXPECT_EQ(delivered, 2);
}

TEST(EventQueue, OneProcessorKeepsPostingOrder) {
  std::vector<std::intptr_t> seen;
  std::set<std::string> names;
  {
    EventQueue q([&](EventQueue &, void *e) {
      seen.push_back(reinterpret_cast<std::intptr_t>(e));
      names.insert(plat::Thread::CurrentName());
    }, 1, 2048, 0x7fffffff, "SIPSessionManager");
    for (std::intptr_t i = 1; i <= 200; ++i) ASSERT_TRUE(q.PostEvent(reinterpret_cast<void *>(i)));
  }
  ASSERT_EQ(seen.size(), 200u);
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<std::intptr_t>(i + 1));
  EXPECT_EQ(names, std::set<std::string>{"SIPSessionManager"});
}

TEST(EventQueue, DestructionDeliversEverythingStillQueued) {
  Gate gate;
  plat::Semaphore busy(0, 100);
  std::atomic<int> delivered{0};
  auto q = std::make_unique<EventQueue>(
      [&](EventQueue &, void *) {
        busy.Signal();
        gate.Pass();
        ++delivered;
      },
      3, 0, 100, "Registrar");
  int events[8];
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(q->PostEvent(&events[i]));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(busy.Wait(5000ms));  // all three processors busy
  for (int i = 3; i < 8; ++i) ASSERT_TRUE(q->PostEvent(&events[i]));
  EXPECT_EQ(q->GetSize(), 5u);
  auto opener = plat::Thread::Create([&] { plat::Thread::Sleep(20ms); gate.Open(); }, "Opener");
  q.reset();  // returns only after the five queued events and the three running ones
  EXPECT_EQ(delivered, 8);

  // Without processors, destruction still delivers what was posted.
  delivered = 0;
  { EventQueue none([&](EventQueue &, void *) { ++delivered; }, 0, 0, 10, "Idle");
    ASSERT_TRUE(none.PostEvent(&events[0]));
    ASSERT_TRUE(none.PostEvent(&events[1])); }
  EXPECT_EQ(delivered, 2);
}

TEST(EventQueue, DestroyedFromItsOwnProcessorThread) {
  for (unsigned processors : {1u, 3u}) {
    std::atomic<int> delivered{0};
    // Owned by the notifier too: the processor is still inside Signal when
    // the test wakes, and the notifier lives as long as any processor does.
    auto done = std::make_shared<plat::SyncPoint>();
    auto posted = std::make_shared<plat::SyncPoint>();
    std::weak_ptr<plat::SyncPoint> watch = done;
    EventQueue *q = nullptr;
    int stop, after;
    q = new EventQueue(
        [&delivered, &stop, done, posted](EventQueue &self, void *e) {
          ++delivered;
          if (e == &stop) {
            posted->Wait();  // the next event is queued behind us
            delete &self;
            done->Signal();
          }
        },
        processors, 0, 10, "Call");
    ASSERT_TRUE(q->PostEvent(&stop));
    ASSERT_TRUE(q->PostEvent(&after));
    posted->Signal();
    ASSERT_TRUE(done->Wait(5000ms)) << processors;
    EXPECT_EQ(delivered, 2) << processors;
    // The last processor has ended and let go of the queue's notifier.
    done.reset();
    posted.reset();
    for (int i = 0; i < 500 && !watch.expired(); ++i) plat::Thread::Sleep(10ms);
    EXPECT_TRUE(watch.expired()) << processors;
  }
}

TEST(EventQueue, ManyProducersManyProcessorsBounded) {
  std::atomic<long> sum{0};
  std::atomic<int> count{0};
  std::atomic<int> refused{0};
  {
    EventQueue q([&](EventQueue &, void *e) { sum += reinterpret_cast<std::intptr_t>(e); ++count; }, 4, 0, 16,
                 "Call");
    std::vector<std::unique_ptr<plat::Thread>> producers;
    for (int p = 0; p < 4; ++p)
      producers.push_back(plat::Thread::Create([&] {
        for (std::intptr_t i = 1; i <= 500; ++i)
          while (!q.PostEvent(reinterpret_cast<void *>(i))) {
            ++refused;
            plat::Thread::Sleep(1ms);
          }
      }, "Producer"));
    for (auto &p : producers) ASSERT_TRUE(p->WaitForTermination(30000ms));
  }
  EXPECT_EQ(count, 2000);
  EXPECT_EQ(sum, 4L * 500 * 501 / 2);
}

}  // namespace
