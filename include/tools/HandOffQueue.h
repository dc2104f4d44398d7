// A queue that hands work from any thread to a pool of taking threads
// without waking a taker that is not needed: a sleeping taker is woken only
// when more items wait than takers are awake to see them. A taker goes to
// sleep only with the queue empty, so an awake one takes whatever has piled
// up before it sleeps again. Each sleeping taker waits on a signal of its
// own, given only when that taker is wanted. A thread that pushes while it
// holds a lock may hold its wake-ups back until the lock is let go (see
// DeferredWakes), so that the woken taker does not run into that lock.
#pragma once

#include "platform/Sync.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace Tools {

// A taker's own wake-up signal (a plain futex wait: no spinning or
// yielding, which would cost as much as the sleep it tries to save).
class HandOffSleeper {
 public:
  using Clock = std::chrono::steady_clock;

  void Signal() {
    {
      std::lock_guard lock(mutex_);
      signalled_ = true;
    }
    ready_.notify_one();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return signalled_; });
    signalled_ = false;
  }
  bool WaitUntil(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_until(lock, deadline, [this] { return signalled_; })) return false;
    signalled_ = false;
    return true;
  }

  bool woken = false;  // under the queue's lock

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  bool signalled_ = false;
};

// While one of these lives on a thread, the wake-ups that the thread's
// pushes give (to any hand-off queue) are held back and given when the
// outermost one ends. A thread that pushes under a lock of its own declares
// one before it takes the lock: the taker then wakes once the lock is free,
// instead of waking only to wait for it. Nothing that waits for a taker may
// run inside one (the taker would not be woken).
class DeferredWakes {
 public:
  DeferredWakes() : outer_(current_ == nullptr) {
    if (outer_) current_ = this;
  }
  ~DeferredWakes() {
    if (!outer_) return;
    current_ = nullptr;
    for (std::size_t i = 0; i < count_; ++i) held_[i]->Signal();
  }
  DeferredWakes(const DeferredWakes &) = delete;
  DeferredWakes &operator=(const DeferredWakes &) = delete;

  // Signals the sleeper now, or when the thread's outermost scope ends.
  static void Wake(std::shared_ptr<HandOffSleeper> sleeper) {
    if (current_ != nullptr && current_->count_ < current_->held_.size())
      current_->held_[current_->count_++] = std::move(sleeper);
    else
      sleeper->Signal();
  }

 private:
  static inline thread_local DeferredWakes *current_ = nullptr;
  bool outer_;
  // A scope holds a few wake-ups; beyond those they are given at once.
  std::array<std::shared_ptr<HandOffSleeper>, 8> held_;
  std::size_t count_ = 0;
};

template <class T>
class HandOffQueue {
 public:
  using Clock = std::chrono::steady_clock;

  void Push(T item) {
    std::shared_ptr<Sleeper> wake;
    {
      std::lock_guard lock(lock_);
      items_.push_back(std::move(item));
      size_.store(items_.size(), std::memory_order_release);
      if (!sleepers_.empty() && static_cast<long>(items_.size()) > awake_) wake = WakeOneLocked();
    }
    if (wake) DeferredWakes::Wake(std::move(wake));
  }

  // The first item; waits while the queue is empty. Nothing once the queue
  // is empty and Stop was called, or when the deadline passed.
  std::optional<T> Take(std::optional<Clock::time_point> deadline = std::nullopt) {
    std::unique_lock lock(lock_);
    while (items_.empty()) {
      if (stopping_) return std::nullopt;
      // One sleeper per thread, shared with a waker until its signal is out.
      static thread_local const std::shared_ptr<Sleeper> self = std::make_shared<Sleeper>();
      self->woken = false;
      sleepers_.push_back(self);
      --awake_;
      lock.unlock();
      bool signalled = true;
      if (deadline)
        signalled = self->WaitUntil(*deadline);
      else
        self->Wait();
      lock.lock();
      if (!signalled) {
        if (self->woken) {
          // Woken just as the time ran out: the signal is on its way.
          lock.unlock();
          self->Wait();
          lock.lock();
        } else {
          sleepers_.erase(std::find(sleepers_.begin(), sleepers_.end(), self));
          ++awake_;
          return std::nullopt;
        }
      }
      // The waker counted this taker awake again.
    }
    T item = std::move(items_.front());
    items_.pop_front();
    size_.store(items_.size(), std::memory_order_relaxed);
    return item;
  }

  // Takers that come to an empty queue from now on get nothing.
  void Stop() {
    std::vector<std::shared_ptr<Sleeper>> wake;
    {
      std::lock_guard lock(lock_);
      stopping_ = true;
      while (!sleepers_.empty()) wake.push_back(WakeOneLocked());
    }
    for (auto &sleeper : wake) sleeper->Signal();
  }

  // Every item still queued, in order.
  std::deque<T> TakeAll() {
    std::lock_guard lock(lock_);
    std::deque<T> all;
    all.swap(items_);
    size_.store(0, std::memory_order_relaxed);
    return all;
  }

  std::size_t Size() { return size_.load(std::memory_order_acquire); }

  // A thread that takes items for as long as it runs registers itself for
  // that time, so that items pushed while it works wait for it instead of
  // waking another taker. Other callers of Take may take without it.
  class Taker {
   public:
    explicit Taker(HandOffQueue &queue) : queue_(queue) { queue_.Count(1); }
    ~Taker() { queue_.Count(-1); }
    Taker(const Taker &) = delete;
    Taker &operator=(const Taker &) = delete;

   private:
    HandOffQueue &queue_;
  };

 private:
  using Sleeper = HandOffSleeper;

  // Under the lock: the taker that slept last (its cache is the warmest)
  // leaves the sleepers and counts as awake.
  std::shared_ptr<Sleeper> WakeOneLocked() {
    std::shared_ptr<Sleeper> sleeper = std::move(sleepers_.back());
    sleepers_.pop_back();
    sleeper->woken = true;
    ++awake_;
    return sleeper;
  }

  void Count(long change) {
    std::shared_ptr<Sleeper> wake;
    {
      std::lock_guard lock(lock_);
      awake_ += change;
      // A taker that leaves may leave work behind for a sleeping one.
      if (change < 0 && !sleepers_.empty() && static_cast<long>(items_.size()) > awake_) wake = WakeOneLocked();
    }
    if (wake) wake->Signal();
  }

  // Held for a few instructions at a time by pushers and takers alike: a
  // thread that finds it held tries again briefly before it sleeps.
  plat::AdaptiveMutex lock_;
  std::deque<T> items_;
  // Registered takers not asleep (woken ones included); takers that did not
  // register count while they sleep as -1, so a push always wakes them.
  long awake_ = 0;
  std::vector<std::shared_ptr<Sleeper>> sleepers_;
  bool stopping_ = false;
  std::atomic<std::size_t> size_{0};  // read without the lock
};

}  // namespace Tools
