// The queue between the threads of the stack: every item reaches exactly one
// taker in order, a sleeping taker wakes for work and for the stop, a take
// with a time limit gives up, and wake-ups held back by a thread are all
// given when it lets them go.
#include "tools/HandOffQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Queue = Tools::HandOffQueue<int>;
using namespace std::chrono;

TEST(HandOffQueue, EveryItemReachesOneTakerAndOneTakerSeesThemInOrder) {
  Queue queue;
  constexpr int count = 20000;
  std::vector<std::vector<int>> seen(4);
  std::vector<std::thread> takers;
  for (auto &mine : seen) {
    takers.emplace_back([&queue, &mine] {
      const Queue::Taker taker(queue);
      while (auto item = queue.Take()) mine.push_back(*item);
    });
  }
  std::thread producer([&] {
    for (int i = 0; i < count; ++i) {
      queue.Push(i);
      if (i % 1000 == 0) std::this_thread::sleep_for(microseconds(200));  // let takers fall asleep
    }
  });
  producer.join();
  while (queue.Size() != 0) std::this_thread::sleep_for(milliseconds(1));
  queue.Stop();
  for (auto &t : takers) t.join();

  std::vector<int> all;
  for (const auto &mine : seen) {
    for (std::size_t i = 1; i < mine.size(); ++i) EXPECT_LT(mine[i - 1], mine[i]);
    all.insert(all.end(), mine.begin(), mine.end());
  }
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) ASSERT_EQ(all[static_cast<std::size_t>(i)], i);
}

TEST(HandOffQueue, ASleepingTakerWakesForWorkAndForTheStop) {
  Queue queue;
  auto first = std::async(std::launch::async, [&] {
    const Queue::Taker taker(queue);
    return queue.Take();
  });
  std::this_thread::sleep_for(milliseconds(20));  // asleep or about to be; either way it must see the item
  queue.Push(7);
  ASSERT_EQ(first.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_EQ(first.get(), 7);

  auto second = std::async(std::launch::async, [&] { return queue.Take(); });  // not registered
  std::this_thread::sleep_for(milliseconds(20));
  queue.Stop();
  ASSERT_EQ(second.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_FALSE(second.get().has_value());
  // Items queued before the stop are still taken.
  queue.Push(8);
  EXPECT_EQ(queue.Take(), 8);
  EXPECT_FALSE(queue.Take().has_value());
}

TEST(HandOffQueue, ATakeWithATimeLimitGivesUpAndLeavesLaterItemsForOthers) {
  Queue queue;
  EXPECT_FALSE(queue.Take(steady_clock::now() + milliseconds(30)).has_value());
  queue.Push(1);
  queue.Push(2);
  EXPECT_EQ(queue.Take(steady_clock::now() + milliseconds(30)), 1);
  EXPECT_EQ(queue.Size(), 1u);
  EXPECT_EQ(queue.TakeAll().size(), 1u);
  EXPECT_EQ(queue.Size(), 0u);
}

// Wake-ups held back while a thread pushes under a lock of its own are
// given when its outermost scope ends: more of them than a scope keeps, from
// nested scopes, to takers that went to sleep in between rounds; no item is
// left waiting for a taker that was never woken.
TEST(HandOffQueue, WakeUpsHeldBackByAThreadAreAllGivenWhenItsScopeEnds) {
  constexpr int queues = 12;  // more than one scope keeps back
  constexpr int rounds = 50;
  std::vector<std::unique_ptr<Queue>> all;
  for (int q = 0; q < queues; ++q) all.push_back(std::make_unique<Queue>());
  std::vector<std::atomic<int>> taken(queues);
  std::vector<std::thread> takers;
  for (int q = 0; q < queues; ++q) {
    takers.emplace_back([&, q] {
      const Queue::Taker taker(*all[q]);
      while (auto item = all[q]->Take()) taken[q].fetch_add(1);
    });
  }
  bool allTaken = true;
  for (int round = 1; round <= rounds && allTaken; ++round) {
    {
      const Tools::DeferredWakes outer;
      for (int q = 0; q < queues / 2; ++q) all[q]->Push(round);
      const Tools::DeferredWakes inner;
      for (int q = queues / 2; q < queues; ++q) all[q]->Push(round);
    }
    for (int q = 0; q < queues; ++q) {
      const auto deadline = steady_clock::now() + seconds(10);
      while (taken[q].load() < round && steady_clock::now() < deadline) std::this_thread::sleep_for(microseconds(100));
      EXPECT_EQ(taken[q].load(), round) << "queue " << q << " in round " << round;
      if (taken[q].load() != round) allTaken = false;
    }
  }
  for (auto &queue : all) queue->Stop();
  for (auto &t : takers) t.join();
}

}  // namespace
