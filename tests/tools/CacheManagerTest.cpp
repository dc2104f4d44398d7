#include "tools/CacheManager.h"

#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Cache;
using namespace std::chrono_literals;

namespace {

// A payload that counts its live instances and remembers the thread that
// deleted the last one.
struct Tracked {
  static std::atomic<int> live;
  static std::mutex nameLock;
  static std::string deletedOn;

  explicit Tracked(std::string t) : text(std::move(t)) { ++live; }
  ~Tracked() {
    {
      std::lock_guard l(nameLock);
      deletedOn = plat::Thread::CurrentName();
    }
    --live;
  }
  std::string text;
};
std::atomic<int> Tracked::live{0};
std::mutex Tracked::nameLock;
std::string Tracked::deletedOn;

CacheEntry Entry(const std::string &key, std::int32_t ttl, const std::string &text = "payload") {
  return std::make_shared<CacheObject>(key, std::make_unique<Tracked>(text), ttl);
}

// A cache whose thread never ticks by itself: the test ticks it.
class ManualCache : public CacheManager {
 public:
  explicit ManualCache(std::int32_t maximum = 0x7fffffff) : CacheManager(maximum, 2048, std::chrono::hours(24)) {}
  using CacheManager::CountDown;
};

class CacheManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { Tracked::live = 0; }
  void TearDown() override { EXPECT_EQ(Tracked::live.load(), 0) << "a payload was leaked"; }
};

TEST_F(CacheManagerTest, EntryLivesItsTicksAndGoesWithItsPayload) {
  ManualCache cache;
  ASSERT_TRUE(cache.AddObject(Entry("bob@example.com", 2)));
  cache.CountDown();
  CacheEntry found = cache.FindObject("bob@example.com");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->GetTimeToLive(), 1);
  EXPECT_EQ(found->GetPayload<Tracked>()->text, "payload");
  found.reset();
  cache.CountDown();
  EXPECT_FALSE(cache.FindObject("bob@example.com"));
  EXPECT_EQ(Tracked::live.load(), 0);
}

TEST_F(CacheManagerTest, EveryEntryIsCountedOnceInTheTickThatRemovesOthers) {
  ManualCache cache;
  // In key order: a and b expire in this tick, c after them still counts down.
  ASSERT_TRUE(cache.AddObject(Entry("a", 1)));
  ASSERT_TRUE(cache.AddObject(Entry("b", 1)));
  ASSERT_TRUE(cache.AddObject(Entry("c", 3)));
  ASSERT_TRUE(cache.AddObject(Entry("d", 1)));
  cache.CountDown();
  EXPECT_FALSE(cache.FindObject("a"));
  EXPECT_FALSE(cache.FindObject("b"));
  EXPECT_FALSE(cache.FindObject("d"));
  ASSERT_TRUE(cache.FindObject("c"));
  EXPECT_EQ(cache.FindObject("c")->GetTimeToLive(), 2);
  EXPECT_EQ(cache.GetSize(), 1u);
  EXPECT_EQ(Tracked::live.load(), 1);
}

TEST_F(CacheManagerTest, EntryWithoutTimeStaysUntilRemoved) {
  ManualCache cache;
  ASSERT_TRUE(cache.AddObject(Entry("zero", 0)));
  ASSERT_TRUE(cache.AddObject(Entry("negative", -5)));
  ASSERT_TRUE(cache.AddObject(Entry("bottom", std::numeric_limits<std::int32_t>::min())));
  for (int i = 0; i < 10; ++i) cache.CountDown();
  EXPECT_TRUE(cache.FindObject("zero"));
  EXPECT_EQ(cache.FindObject("zero")->GetTimeToLive(), -10);
  EXPECT_TRUE(cache.FindObject("negative"));
  EXPECT_EQ(cache.FindObject("bottom")->GetTimeToLive(), std::numeric_limits<std::int32_t>::min());
}

TEST_F(CacheManagerTest, KeysDifferingInCaseReachOneEntry) {
  ManualCache cache;
  ASSERT_TRUE(cache.AddObject(Entry("Alice@Example.COM", 5, "first")));
  ASSERT_TRUE(cache.FindObject("alice@example.com"));
  EXPECT_EQ(cache.FindObject("ALICE@EXAMPLE.COM")->GetPayload<Tracked>()->text, "first");

  // Storing under the same key in other letters replaces the entry: the old
  // one is deleted, not leaked.
  ASSERT_TRUE(cache.AddObject(Entry("alice@example.com", 5, "second")));
  EXPECT_EQ(cache.GetSize(), 1u);
  EXPECT_EQ(Tracked::live.load(), 1);
  EXPECT_EQ(cache.FindObject("Alice@Example.COM")->GetPayload<Tracked>()->text, "second");
}

TEST_F(CacheManagerTest, RemoveWithAndWithoutDeleting) {
  ManualCache cache;
  ASSERT_TRUE(cache.AddObject(Entry("k1", 5)));
  ASSERT_TRUE(cache.AddObject(Entry("k2", 5)));

  EXPECT_EQ(cache.RemoveObject("K1", true), nullptr);
  EXPECT_EQ(Tracked::live.load(), 1);
  EXPECT_EQ(cache.RemoveObject("k1", true), nullptr);  // absent: none as well
  EXPECT_EQ(cache.RemoveObject("k1", false), nullptr);

  CacheEntry taken = cache.RemoveObject("k2", false);
  ASSERT_TRUE(taken);
  EXPECT_EQ(cache.GetSize(), 0u);
  EXPECT_EQ(taken->GetPayload<Tracked>()->text, "payload");
  EXPECT_EQ(Tracked::live.load(), 1);  // the caller owns it now
  taken.reset();
  EXPECT_EQ(Tracked::live.load(), 0);
}

TEST_F(CacheManagerTest, FullCacheRefusesAndTheCallerKeepsTheEntry) {
  ManualCache cache(2);
  ASSERT_TRUE(cache.AddObject(Entry("a", 5)));
  ASSERT_TRUE(cache.AddObject(Entry("b", 5)));
  CacheEntry third = Entry("c", 5, "kept");
  EXPECT_FALSE(cache.AddObject(third));
  EXPECT_FALSE(cache.FindObject("c"));
  EXPECT_EQ(third->GetPayload<Tracked>()->text, "kept");
  EXPECT_FALSE(cache.AddObject(nullptr));
  cache.RemoveObject("a", true);
  EXPECT_TRUE(cache.AddObject(third));
}

TEST_F(CacheManagerTest, PayloadOfAnotherTypeReadsAsNull) {
  ManualCache cache;
  ASSERT_TRUE(cache.AddObject(Entry("k", 5)));
  EXPECT_EQ(cache.FindObject("k")->GetPayload<std::string>(), nullptr);
}

TEST_F(CacheManagerTest, DestroyingTheManagerDeletesEveryEntry) {
  {
    ManualCache cache;
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(cache.AddObject(Entry("key" + std::to_string(i), i)));
    EXPECT_EQ(Tracked::live.load(), 10);
  }
  EXPECT_EQ(Tracked::live.load(), 0);
}

TEST_F(CacheManagerTest, FoundEntryOutlivesItsExpiryAndReplacementUntilReleased) {
  ManualCache cache;
  ASSERT_TRUE(cache.AddObject(Entry("k", 1, "held")));
  CacheEntry reader = cache.FindObject("k");
  ASSERT_TRUE(reader);

  cache.CountDown();  // expires while the reader holds it
  EXPECT_FALSE(cache.FindObject("k"));
  EXPECT_EQ(reader->GetPayload<Tracked>()->text, "held");

  ASSERT_TRUE(cache.AddObject(Entry("k", 5, "new")));
  CacheEntry second = cache.FindObject("k");
  ASSERT_TRUE(cache.AddObject(Entry("k", 5, "newer")));  // replaced under the second reader
  EXPECT_EQ(second->GetPayload<Tracked>()->text, "new");
  EXPECT_EQ(Tracked::live.load(), 3);

  reader.reset();
  second.reset();
  EXPECT_EQ(Tracked::live.load(), 1);
}

TEST_F(CacheManagerTest, OwnThreadExpiresEntries) {
  {
    CacheManager cache(0x7fffffff, 2048, 20ms);
    ASSERT_TRUE(cache.AddObject(Entry("k", 3)));
    auto deadline = std::chrono::steady_clock::now() + 20s;
    // Watched by the payload's own count, not by a reader (a reader holding the
    // entry would delete it itself) and not by the size alone: the size drops
    // when the entry leaves the map, just before the thread lets go of it.
    while (Tracked::live.load() != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    EXPECT_EQ(cache.GetSize(), 0u);
    EXPECT_EQ(Tracked::live.load(), 0);
    std::lock_guard l(Tracked::nameLock);
    EXPECT_EQ(Tracked::deletedOn, "Cache Manager");
  }
  EXPECT_EQ(Tracked::live.load(), 0);
}

// Writers replace, readers read, removers take entries out while the cache's
// own thread expires them every millisecond: no entry may be freed under a
// reader (AddressSanitizer, ThreadSanitizer) and none may be left over.
TEST_F(CacheManagerTest, ConcurrentUseWhileEntriesExpire) {
  constexpr int Keys = 8;
  constexpr int Rounds = 4000;
  {
    CacheManager cache(0x7fffffff, 2048, 1ms);
    auto key = [](int i) { return "user" + std::to_string(i) + "@example.com"; };
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
      threads.emplace_back([&, t] {
        std::mt19937 rng(t);
        for (int i = 0; i < Rounds; ++i) {
          int k = static_cast<int>(rng() % Keys);
          cache.AddObject(Entry(i % 2 ? key(k) : "USER" + std::to_string(k) + "@EXAMPLE.COM",
                                static_cast<std::int32_t>(rng() % 3), key(k)));
        }
      });
    for (int t = 0; t < 2; ++t)
      threads.emplace_back([&, t] {
        std::mt19937 rng(100 + t);
        for (int i = 0; i < Rounds; ++i) {
          int k = static_cast<int>(rng() % Keys);
          if (CacheEntry e = cache.FindObject(key(k))) {
            std::this_thread::yield();  // let the countdown or a writer take it out meanwhile
            const Tracked *p = e->GetPayload<Tracked>();
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(p->text, key(k));
          }
        }
      });
    threads.emplace_back([&] {
      std::mt19937 rng(7);
      for (int i = 0; i < Rounds; ++i) {
        CacheEntry taken = cache.RemoveObject(key(static_cast<int>(rng() % Keys)), i % 2 == 0);
        if (taken) {
          ASSERT_NE(taken->GetPayload<Tracked>(), nullptr);
        }
      }
    });
    for (auto &th : threads) th.join();
  }
}

}  // namespace
