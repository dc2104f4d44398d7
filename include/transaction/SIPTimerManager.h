// The timer thread of the stack ("SIP Timer Thread") and its table of running
// transaction timers. Every 100 ms one tick counts each active timer down and
// fires those that reached 0.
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

  // One tick: counts down, fires and stops the expired timers.
  void ProcessTimers();

  bool IsStopping() const { return stopping_.load(); }
  // Ends the timer thread and waits for it; once it returns no tick runs any
  // more. Repeatable.
  void StopTimerThread();

  // The table lock: held for a whole tick and by every start, stop and removal.
  plat::Mutex &GetTimerMutex() { return tableMutex_; }
  std::size_t GetTimerCount();
  plat::Thread *GetTimerThread() const { return thread_.get(); }

 private:
  void Main();

  plat::Mutex tableMutex_;
  std::atomic<bool> stopping_{false};
  std::map<std::int32_t, SIPTimer *> table_;  // not owned

  std::mutex wakeMutex_;
  std::condition_variable wake_;
  std::unique_ptr<plat::Thread> thread_;
};

}  // namespace SIPTimers
