#include "transaction/SIPTimerManager.h"

#include "transaction/SIPTimer.h"
#include "platform/Time.h"
#include "platform/Trace.h"

#include <chrono>
#include <vector>

namespace SIPTimers {

SIPTimerManager::SIPTimerManager() {
  PLAT_TRACE(1, std::string("*** CREATED *** SIPTimer Manager"));
  thread_ = plat::Thread::Create([this] { Main(); }, "SIP Timer Thread", ThreadStackSize,
                                 plat::Thread::NormalPriority);
}

SIPTimerManager::~SIPTimerManager() {
  StopTimerThread();
  {
    plat::Lock lock(tableMutex_);
    table_.clear();
  }
  PLAT_TRACE(1, "*** DESTROYED *** SIPTimer Manager");
}

void SIPTimerManager::StopTimerThread() {
  {
    std::lock_guard lock(wakeMutex_);
    stopping_.store(true);
  }
  wake_.notify_all();
  // The thread ends at its next look at the stopping flag; the wait above
  // makes that at once. Nothing the thread uses is released before it ends.
  if (thread_) thread_->WaitForTermination();
}

void SIPTimerManager::StartTimer(SIPTimer &timer) {
  plat::Lock lock(tableMutex_);
  table_.emplace(timer.GetId(), &timer);
  timer.SetActive(true);
}

void SIPTimerManager::StopTimer(SIPTimer &timer) {
  plat::Lock lock(tableMutex_);
  if (table_.count(timer.GetId()) != 0) timer.SetActive(false);
}

void SIPTimerManager::RemoveTimer(SIPTimer &timer) {
  plat::Lock lock(tableMutex_);
  timer.SetActive(false);
  table_.erase(timer.GetId());
}

std::size_t SIPTimerManager::GetTimerCount() {
  plat::Lock lock(tableMutex_);
  return table_.size();
}

void SIPTimerManager::ProcessTimers() {
  plat::Lock lock(tableMutex_);
  const std::int64_t start = plat::TickCount();

  std::vector<std::int32_t> expired;
  for (auto &[id, timer] : table_) {
    if (!timer->IsActive()) continue;
    const std::int64_t remaining = timer->GetRemainingTime() - TickInterval;
    timer->SetRemainingTime(remaining);
    if (remaining <= 0) expired.push_back(id);
  }

  for (std::int32_t id : expired) {
    auto it = table_.find(id);
    if (it == table_.end()) continue;  // removed by an earlier handler of this tick
    SIPTimer *timer = it->second;
    table_.erase(it);
    timer->Fire();
    timer->Stop();
  }

  // Bring the remaining timers forward by the time this tick took.
  const std::int64_t elapsed = plat::TickCount() - start;
  if (elapsed >= 1) {
    for (auto &[id, timer] : table_) {
      if (timer->IsActive() && timer->GetRemainingTime() > 1)
        timer->SetRemainingTime(timer->GetRemainingTime() - elapsed);
    }
  }
}

void SIPTimerManager::Main() {
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::milliseconds(TickInterval);
  auto target = Clock::now();
  while (!stopping_.load()) {
    ProcessTimers();
    // Adaptive delay: each tick is due 100 ms after the previous one's due
    // time, so ticks stay 100 ms apart on average; after a long stall the
    // schedule starts again from now instead of racing to catch up.
    target += period;
    const auto now = Clock::now();
    if (target + std::chrono::seconds(1) < now) target = now;
    std::unique_lock lock(wakeMutex_);
    wake_.wait_until(lock, target, [this] { return stopping_.load(); });
  }
}

}  // namespace SIPTimers
