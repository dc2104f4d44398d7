// Locks and wake-ups. The system's locks are recursive; a semaphore counts up
// to a maximum; a sync point is an auto-reset event.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace plat {

using Mutex = std::recursive_mutex;
using Lock = std::lock_guard<std::recursive_mutex>;

// A recursive lock for short sections that many threads take at once: a
// thread that finds it held tries again for a few microseconds before it
// sleeps, so that a holder about to let go costs the waiter no sleep and
// itself no wake-up call. Usable with std::lock_guard and std::unique_lock.
class AdaptiveMutex {
 public:
  AdaptiveMutex();
  ~AdaptiveMutex();
  AdaptiveMutex(const AdaptiveMutex &) = delete;
  AdaptiveMutex &operator=(const AdaptiveMutex &) = delete;

  void lock();
  bool try_lock();
  void unlock();

  // Whether the calling thread holds the lock.
  bool HeldByCaller() const { return pthread_equal(owner_.load(std::memory_order_relaxed), pthread_self()) != 0; }
  // For the holder: whether its next unlock lets the lock go.
  bool HeldOnce() const { return depth_ == 1; }

 private:
  pthread_mutex_t mutex_;
  // The holding thread (none: 0); read by others only to learn that it is
  // not them.
  std::atomic<pthread_t> owner_{};
  unsigned depth_ = 0;  // touched by the holder only
};

class Semaphore {
 public:
  Semaphore(unsigned initial, unsigned maximum);

  void Wait();
  // False when no count came within the limit.
  bool Wait(std::chrono::milliseconds limit);
  // Adds one count and wakes one waiter; false when the count is already at
  // the maximum (the signal is then lost). A waiter that took the count may
  // destroy the semaphore at once.
  bool Signal();
  unsigned GetCount() const;
  unsigned GetMaximum() const { return maximum_; }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  unsigned count_;
  unsigned maximum_;
};

// A signal given while nobody waits is kept for the next wait; several signals
// before a wait merge into one; a wait consumes the signal. The waiter may
// destroy the sync point as soon as its wait has returned, even while the
// signalling thread is still inside Signal.
class SyncPoint {
 public:
  void Signal();
  void Wait();
  // True when signalled within the limit.
  bool Wait(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

}  // namespace plat
