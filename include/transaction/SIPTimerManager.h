// The timer thread of the stack ("SIP Timer Thread") and its table of running
// transaction timers. Every 100 ms one tick fires the active timers that are
// due, taken in deadline order; while no timer runs the thread sleeps until
// one is started.
#pragma once

#include "platform/Sync.h"
#include "platform/Thread.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace SIPTimers {

class SIPTimer;

class SIPTimerManager {
 public:
  static constexpr std::int64_t TickInterval = 100;  // ms
  static constexpr std::size_t ThreadStackSize = 100000;

  // Starts the timer thread.
  SIPTimerManager();
  virtual ~SIPTimerManager();

  SIPTimerManager(const SIPTimerManager &) = delete;
  SIPTimerManager &operator=(const SIPTimerManager &) = delete;

  // Enters the timer under its id (unless already there) and marks it active.
  void StartTimer(SIPTimer &timer);
  // Marks an entered timer inactive; its entry stays.
  void StopTimer(SIPTimer &timer);
  // Marks the timer inactive and removes its entry.
  void RemoveTimer(SIPTimer &timer);

  // One tick: fires and stops the timers that are due. Their handlers run
  // outside the table lock; RemoveTimer waits for a handler of its timer
  // that is running on another thread.
  void ProcessTimers();

  bool IsStopping() const { return stopping_.load(); }
  // Ends the timer thread and waits for it; once it returns no tick runs any
  // more. Repeatable.
  void StopTimerThread();

  // The table lock: held for a whole tick and by every start, stop and removal.
  plat::AdaptiveMutex &GetTimerMutex() { return tableMutex_; }
  std::size_t GetTimerCount();
  // Active timers waiting for their deadline.
  std::size_t GetPendingTimerCount();
  plat::Thread *GetTimerThread() const { return thread_.get(); }

 private:
  void Main();

  // Under the table lock: takes the timer out of the deadline order.
  void Unschedule(SIPTimer &timer);

  plat::AdaptiveMutex tableMutex_;
  std::atomic<bool> stopping_{false};
  std::map<std::int32_t, SIPTimer *> table_;  // not owned
  // The active timers by deadline (clock value, id). The clock runs 100 per
  // tick, plus the time a tick took, so a timer with r ms left is due on
  // the first tick that brings r down to 0 or below.
  std::set<std::pair<std::int64_t, std::int32_t>> deadlines_;
  std::int64_t clock_ = 0;
  // The timers of the running tick not fired yet (entries of removed timers
  // are cleared), the one whose handler runs now, and the ticking thread.
  std::vector<SIPTimer *> firing_;
  SIPTimer *inHandler_ = nullptr;
  std::thread::id tickThread_;
  std::condition_variable_any handlerDone_;

  std::mutex wakeMutex_;
  std::condition_variable wake_;
  std::atomic<std::size_t> pending_{0};
  std::unique_ptr<plat::Thread> thread_;
};

}  // namespace SIPTimers
