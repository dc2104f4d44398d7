#include "platform/Sync.h"

namespace plat {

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

bool Semaphore::Signal() {
  {
    std::lock_guard lock(mutex_);
    if (count_ >= maximum_) return false;
    ++count_;
  }
  cv_.notify_one();
  return true;
}

unsigned Semaphore::GetCount() const {
  std::lock_guard lock(mutex_);
  return count_;
}

void SyncPoint::Signal() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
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
