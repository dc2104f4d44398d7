#include "platform/Sync.h"

namespace plat {

namespace {

// Tries before a thread that finds an adaptive mutex held goes to sleep.
constexpr int SpinLimit = 1000;

// Tells the processor that the thread waits in a loop.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

AdaptiveMutex::AdaptiveMutex() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
#if defined(__GLIBC__)
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
  pthread_mutex_init(&mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
}

AdaptiveMutex::~AdaptiveMutex() { pthread_mutex_destroy(&mutex_); }

void AdaptiveMutex::lock() {
  const pthread_t self = pthread_self();
  if (pthread_equal(owner_.load(std::memory_order_relaxed), self)) {
    ++depth_;
    return;
  }
  // A holder commonly lets go within a few microseconds: tried again for
  // that long, the lock is mostly taken without a sleep (and its holder
  // spared the wake-up call), which on a busy machine costs less than the
  // two context switches of a sleep.
  // While waiting it only reads who holds the lock, so that the holder's
  // own work on the lock's memory is not slowed by the waiters' writes.
  bool taken = pthread_mutex_trylock(&mutex_) == 0;
  for (int i = 0; i < SpinLimit && !taken; ++i) {
    CpuRelax();
    if (owner_.load(std::memory_order_relaxed) == pthread_t{}) taken = pthread_mutex_trylock(&mutex_) == 0;
  }
  if (!taken) pthread_mutex_lock(&mutex_);
  owner_.store(self, std::memory_order_relaxed);
  depth_ = 1;
}

bool AdaptiveMutex::try_lock() {
  const pthread_t self = pthread_self();
  if (pthread_equal(owner_.load(std::memory_order_relaxed), self)) {
    ++depth_;
    return true;
  }
  if (pthread_mutex_trylock(&mutex_) != 0) return false;
  owner_.store(self, std::memory_order_relaxed);
  depth_ = 1;
  return true;
}

void AdaptiveMutex::unlock() {
  if (--depth_ != 0) return;
  owner_.store(pthread_t{}, std::memory_order_relaxed);
  pthread_mutex_unlock(&mutex_);
}

Semaphore::Semaphore(unsigned initial, unsigned maximum)
    : count_(initial > maximum ? maximum : initial), maximum_(maximum) {}

void Semaphore::Wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return count_ > 0; });
  --count_;
}

bool Semaphore::Wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, limit, [this] { return count_ > 0; })) return false;
  --count_;
  return true;
}

// The waiter is woken under the lock: once the lock is let go, a waiter that
// took the count may destroy the semaphore, so nothing of it is touched after.
bool Semaphore::Signal() {
  std::lock_guard lock(mutex_);
  if (count_ >= maximum_) return false;
  ++count_;
  cv_.notify_one();
  return true;
}

unsigned Semaphore::GetCount() const {
  std::lock_guard lock(mutex_);
  return count_;
}

// As with the semaphore: a waiter commonly holds the sync point on its stack
// and lets it go as soon as its wait returns, so the wake-up is given under
// the lock and the object is not touched once the lock is released.
void SyncPoint::Signal() {
  std::lock_guard lock(mutex_);
  signalled_ = true;
  cv_.notify_one();
}

void SyncPoint::Wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return signalled_; });
  signalled_ = false;
}

bool SyncPoint::Wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, limit, [this] { return signalled_; })) return false;
  signalled_ = false;
  return true;
}

}  // namespace plat
