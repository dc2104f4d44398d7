// A cache of objects kept under a caseless text key for a limited number of
// seconds. The manager's own thread counts every entry's time to live down
// once a tick and drops the entries whose time has run out.
//
// Entries are shared: a reader that found an entry keeps it alive for as
// long as it holds it, even when the countdown or a replacement takes it out
// of the cache meanwhile; the entry and its payload are deleted when the
// last holder lets go.
#pragma once

#include "platform/Strings.h"
#include "platform/Sync.h"
#include "platform/Thread.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Cache {

class CacheObject {
 public:
  // The entry owns the payload: it is deleted with the entry.
  template <class T>
  CacheObject(std::string key, std::unique_ptr<T> payload, std::int32_t timeToLive)
      : key_(std::move(key)), payload_(std::make_unique<Holder<T>>(std::move(payload))), timeToLive_(timeToLive) {}
  virtual ~CacheObject() = default;

  CacheObject(const CacheObject &) = delete;
  CacheObject &operator=(const CacheObject &) = delete;

  const std::string &GetKey() const { return key_; }

  // The payload, or null when it is not a T (or there is none).
  template <class T>
  T *GetPayload() const {
    auto *holder = dynamic_cast<Holder<T> *>(payload_.get());
    return holder ? holder->value.get() : nullptr;
  }

  std::int32_t GetTimeToLive() const { return timeToLive_; }

 private:
  friend class CacheManager;

  struct HolderBase {
    virtual ~HolderBase() = default;
  };
  template <class T>
  struct Holder : HolderBase {
    explicit Holder(std::unique_ptr<T> v) : value(std::move(v)) {}
    std::unique_ptr<T> value;
  };

  // One second less; true when the time has just run out (reached 0).
  bool CountDown();

  std::string key_;
  std::unique_ptr<HolderBase> payload_;
  std::atomic<std::int32_t> timeToLive_;
};

using CacheEntry = std::shared_ptr<CacheObject>;

class CacheManager {
 public:
  static constexpr std::chrono::milliseconds TickInterval{1000};

  // Starts the "Cache Manager" thread at once. The tick is for tests; the
  // system counts in seconds.
  CacheManager(std::int32_t maximum, std::size_t stackSize, std::chrono::milliseconds tick = TickInterval);
  // Stops the thread and drops every entry still stored.
  virtual ~CacheManager();

  CacheManager(const CacheManager &) = delete;
  CacheManager &operator=(const CacheManager &) = delete;

  // Stores the entry under its own key, in place of any entry already stored
  // there. False when the cache already holds its maximum: nothing is stored.
  bool AddObject(CacheEntry entry);
  // The entry stored under the key (compared without letter case), or null.
  CacheEntry FindObject(const std::string &key) const;
  // Takes the entry out of the cache. With deleteIt the cache lets go of it
  // and the result is null; otherwise the caller receives it.
  CacheEntry RemoveObject(const std::string &key, bool deleteIt);

  std::size_t GetSize() const;

 protected:
  // The lock of the entries; the countdown takes it for each tick. Callers
  // that keep several steps together hold it across them.
  plat::Mutex &GetCacheLock() const { return lock_; }

  // One tick: every entry stored at its start is counted down once, and
  // those whose time has run out are dropped.
  void CountDown();

 private:
  void Run();

  mutable plat::Mutex lock_;
  plat::SyncPoint wakeUp_;
  plat::NoCaseMap<CacheEntry> entries_;
  std::int32_t maximum_;
  std::chrono::milliseconds tick_;
  std::unique_ptr<plat::Thread> thread_;
};

}  // namespace Cache
