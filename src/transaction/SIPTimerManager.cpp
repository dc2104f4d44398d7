#include "transaction/SIPTimerManager.h"

#include "transaction/SIPTimer.h"
#include "platform/Time.h"
#include "platform/Trace.h"

#include <algorithm>
#include <chrono>

namespace SIPTimers {

SIPTimerManager::SIPTimerManager() {
  PLAT_TRACE(1, std::string("*** CREATED *** SIPTimer Manager"));
  thread_ = plat::Thread::Create([this] { Main(); }, "SIP Timer Thread", ThreadStackSize,
                                 plat::Thread::NormalPriority);
}

SIPTimerManager::~SIPTimerManager() {
  StopTimerThread();
  {
    std::lock_guard lock(tableMutex_);
    table_.clear();
    deadlines_.clear();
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

void SIPTimerManager::Unschedule(SIPTimer &timer) {
  if (!timer.scheduled_) return;
  deadlines_.erase({timer.due_, timer.GetId()});
  timer.scheduled_ = false;
  pending_.store(deadlines_.size());
}

void SIPTimerManager::StartTimer(SIPTimer &timer) {
  bool first = false;
  {
    std::lock_guard lock(tableMutex_);
    table_.emplace(timer.GetId(), &timer);
    timer.SetActive(true);
    Unschedule(timer);
    // Due on the tick that brings the remaining time to 0 or below.
    const std::int64_t remaining = timer.GetRemainingTime();
    timer.due_ = clock_ + std::max<std::int64_t>(remaining, 1);
    timer.scheduled_ = true;
    first = deadlines_.empty();
    deadlines_.emplace(timer.due_, timer.GetId());
    pending_.store(deadlines_.size());
  }
  if (first) {
    // The timer thread may be asleep with nothing to do.
    { std::lock_guard wakeLock(wakeMutex_); }
    wake_.notify_all();
  }
}

void SIPTimerManager::StopTimer(SIPTimer &timer) {
  std::lock_guard lock(tableMutex_);
  if (table_.count(timer.GetId()) == 0) return;
  timer.SetActive(false);
  Unschedule(timer);
}

void SIPTimerManager::RemoveTimer(SIPTimer &timer) {
  std::lock_guard lock(tableMutex_);
  timer.SetActive(false);
  table_.erase(timer.GetId());
  Unschedule(timer);
  std::replace(firing_.begin(), firing_.end(), &timer, static_cast<SIPTimer *>(nullptr));
  if (inHandler_ == &timer) {
    if (std::this_thread::get_id() == tickThread_) {
      inHandler_ = nullptr;  // its own handler removes it: the tick leaves it alone afterwards
    } else {
      // Once this returns the timer may be deleted: wait for its handler.
      handlerDone_.wait(tableMutex_, [&] { return inHandler_ != &timer; });
    }
  }
}

std::size_t SIPTimerManager::GetTimerCount() {
  std::lock_guard lock(tableMutex_);
  return table_.size();
}

std::size_t SIPTimerManager::GetPendingTimerCount() {
  std::lock_guard lock(tableMutex_);
  return deadlines_.size();
}

void SIPTimerManager::ProcessTimers() {
  std::int64_t start = 0;
  {
    std::lock_guard lock(tableMutex_);
    start = plat::TickCount();
    clock_ += TickInterval;
    while (!deadlines_.empty() && deadlines_.begin()->first <= clock_) {
      const std::int32_t id = deadlines_.begin()->second;
      deadlines_.erase(deadlines_.begin());
      auto it = table_.find(id);
      if (it == table_.end()) continue;
      SIPTimer *timer = it->second;
      timer->scheduled_ = false;
      timer->SetRemainingTime(timer->due_ - clock_);
      table_.erase(it);
      firing_.push_back(timer);
    }
    pending_.store(deadlines_.size());
    // Timers due on the same tick fire in the order of their ids.
    std::sort(firing_.begin(), firing_.end(),
              [](const SIPTimer *a, const SIPTimer *b) { return a->GetId() < b->GetId(); });
    tickThread_ = std::this_thread::get_id();
  }

  for (std::size_t i = 0;; ++i) {
    SIPTimer *timer = nullptr;
    {
      std::lock_guard lock(tableMutex_);
      if (i >= firing_.size()) {
        firing_.clear();
        break;
      }
      timer = firing_[i];
      if (timer == nullptr) continue;  // removed by an earlier handler of this tick
      inHandler_ = timer;
    }
    timer->Fire();
    std::lock_guard lock(tableMutex_);
    // A fired timer is inactive and out of the table; starting it again puts
    // it back. A handler may have restarted or removed it already.
    if (inHandler_ == timer && !timer->scheduled_) timer->Stop();
    inHandler_ = nullptr;
    handlerDone_.notify_all();
  }

  // Later timers come forward by the time this tick took.
  const std::int64_t elapsed = plat::TickCount() - start;
  if (elapsed >= 1) {
    std::lock_guard lock(tableMutex_);
    clock_ += elapsed;
  }
}

void SIPTimerManager::Main() {
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::milliseconds(TickInterval);
  auto target = Clock::now() + period;
  while (!stopping_.load()) {
    {
      std::unique_lock lock(wakeMutex_);
      if (pending_.load() == 0) {
        // Nothing runs: sleep until a timer is started, then tick 100 ms later.
        wake_.wait(lock, [this] { return stopping_.load() || pending_.load() != 0; });
        target = Clock::now() + period;
      }
      // Adaptive delay: each tick is due 100 ms after the previous one's due
      // time, so ticks stay 100 ms apart on average; after a long stall the
      // schedule starts again from now instead of racing to catch up.
      const auto now = Clock::now();
      if (target + std::chrono::seconds(1) < now) target = now;
      wake_.wait_until(lock, target, [this] { return stopping_.load(); });
    }
    if (stopping_.load()) break;
    ProcessTimers();
    target += period;
  }
}

}  // namespace SIPTimers
