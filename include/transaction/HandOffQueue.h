// A queue that hands work from any thread to a pool of taking threads
// without waking a taker that is not needed: a sleeping taker is woken only
// when more items wait than takers are awake to see them. A taker goes to
// sleep only with the queue empty, so an awake one takes whatever has piled
// up before it sleeps again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace SIPTransactions {

template <class T>
class HandOffQueue {
 public:
  using Clock = std::chrono::steady_clock;

  void Push(T item) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
      if (sleeping_ > wakes_ && static_cast<long>(items_.size()) > awake_) {
        ++wakes_;
        ++awake_;  // counted as awake from now, so the next push sees it
        wake = true;
      }
    }
    if (wake) ready_.notify_one();
  }

  // The first item; waits while the queue is empty. Nothing once the queue
  // is empty and Stop was called, or when the deadline passed.
  std::optional<T> Take(std::optional<Clock::time_point> deadline = std::nullopt) {
    std::unique_lock lock(mutex_);
    while (items_.empty()) {
      if (stopping_) return std::nullopt;
      --awake_;
      ++sleeping_;
      const auto woken = [this] { return wakes_ > 0 || stopping_; };
      bool signalled = true;
      if (deadline)
        signalled = ready_.wait_until(lock, *deadline, woken);
      else
        ready_.wait(lock, woken);
      --sleeping_;
      if (signalled && wakes_ > 0) {
        --wakes_;  // the pusher counted this taker awake again
      } else {
        ++awake_;
        if (!signalled) return std::nullopt;
      }
    }
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  // Takers that come to an empty queue from now on get nothing.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
  }

  // Every item still queued, in order.
  std::deque<T> TakeAll() {
    std::lock_guard lock(mutex_);
    std::deque<T> all;
    all.swap(items_);
    return all;
  }

  std::size_t Size() {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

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
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  void Count(long change) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      awake_ += change;
      // A taker that leaves may leave work behind for a sleeping one.
      if (change < 0 && sleeping_ > wakes_ && static_cast<long>(items_.size()) > awake_) {
        ++wakes_;
        ++awake_;
        wake = true;
      }
    }
    if (wake) ready_.notify_one();
  }

  // Registered takers not asleep (woken ones included); takers that did not
  // register count while they sleep as -1, so a push always wakes them.
  long awake_ = 0;
  std::size_t sleeping_ = 0;  // takers waiting
  std::size_t wakes_ = 0;     // wake-ups sent and not yet taken up
  bool stopping_ = false;
};

}  // namespace SIPTransactions
