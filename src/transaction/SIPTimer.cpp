#include "transaction/SIPTimer.h"

#include "transaction/SIPTimerManager.h"
#include "platform/Trace.h"

namespace SIPTimers {

namespace {
std::atomic<std::int32_t> timerIdCounter{0};
}

std::int32_t SIPTimer::NextId(std::atomic<std::int32_t> &counter) {
  std::int32_t current = counter.load();
  for (;;) {
    const std::int32_t next = current >= 2147483646 ? 1 : current + 1;
    if (counter.compare_exchange_weak(current, next)) return next;
  }
}

SIPTimer::SIPTimer(std::int64_t intervalMs, Notifier notifier, SIPTimerManager *manager)
    : id_(NextId(timerIdCounter)),
      notifier_(std::move(notifier)),
      initialInterval_(intervalMs),
      remainingTime_(intervalMs),
      manager_(manager) {
  PLAT_ASSERT(intervalMs > 0, "SIPTimer interval must be greater than 0");
}

void SIPTimer::Start() {
  active_.store(true);
  if (manager_ != nullptr) manager_->StartTimer(*this);
}

void SIPTimer::Stop() {
  if (!active_.load()) return;
  active_.store(false);
  if (manager_ != nullptr) manager_->StopTimer(*this);
}

void SIPTimer::Fire() {
  if (active_.load() && notifier_) notifier_(*this, 0);
}

void SIPTimer::Remove() {
  // Always through the table lock, also while the manager stops: once this
  // returns no tick holds the timer, so it may be deleted.
  if (manager_ != nullptr) manager_->RemoveTimer(*this);
}

}  // namespace SIPTimers
