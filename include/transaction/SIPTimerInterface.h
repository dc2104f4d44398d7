// The timers of one transaction: created on first start, started, stopped and
// restarted by letter; an expiry becomes a call of the handler of its letter
// (on the timer thread).
#pragma once

#include "platform/Sync.h"
#include "transaction/SIPTimer.h"
#include "tools/Logger.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace SIPTimers {

class SIPTimerManager;

class SIPTimerInterface {
 public:
  // Slots in their fixed order; C is never filled.
  enum Slot { LifeSpan, SlotA, SlotB, SlotC, SlotD, SlotE, SlotF, SlotG, SlotH, SlotI, SlotJ, SlotK, SlotCount };

  SIPTimerInterface(SIPTimerManager *manager, std::string name);
  virtual ~SIPTimerInterface();

  SIPTimerInterface(const SIPTimerInterface &) = delete;
  SIPTimerInterface &operator=(const SIPTimerInterface &) = delete;

  virtual void OnTransactionLifeSpanExpire(SIPTimer &timer) = 0;
  virtual void OnTimerExpire_A(SIPTimer &timer);
  virtual void OnTimerExpire_B(SIPTimer &timer);
  virtual void OnTimerExpire_C(SIPTimer &timer);
  virtual void OnTimerExpire_D(SIPTimer &timer);
  virtual void OnTimerExpire_E(SIPTimer &timer);
  virtual void OnTimerExpire_F(SIPTimer &timer);
  virtual void OnTimerExpire_G(SIPTimer &timer);
  virtual void OnTimerExpire_H(SIPTimer &timer);
  virtual void OnTimerExpire_I(SIPTimer &timer);
  virtual void OnTimerExpire_J(SIPTimer &timer);
  virtual void OnTimerExpire_K(SIPTimer &timer);

  // Removes every timer from the manager's table and deletes it.
  virtual void StopAllTimers();

  // Starts (or restarts with the new interval) the timer of a letter,
  // creating it on first use.
  void StartLifeSpanTimer(std::int64_t ms);
  void StartTimerA(std::int64_t ms);
  void StartTimerB(std::int64_t ms);
  void StartTimerD(std::int64_t ms);
  void StartTimerE(std::int64_t ms);
  void StartTimerF(std::int64_t ms);
  void StartTimerG(std::int64_t ms);
  void StartTimerH(std::int64_t ms);
  void StartTimerI(std::int64_t ms);
  void StartTimerJ(std::int64_t ms);
  void StartTimerK(std::int64_t ms);

  void StopTimerA();
  void StopTimerB();
  void StopTimerE();
  void StopTimerF();
  void StopTimerG();
  void StopTimerH();

  // The timer in a slot, or null when it was never started (or was deleted).
  SIPTimer *GetTimer(Slot slot) const { return slots_[slot].get(); }
  // Read under the table lock: another thread may be starting that timer.
  bool IsTimerRunning(Slot slot) const;

  const std::string &GetTimerName() const { return timerName_; }
  void SetTimerName(const std::string &name) { timerName_ = name; }
  SIPTimerManager *GetTimerManager() const { return manager_; }
  // The logger of the timer part: one of its own, built when first asked
  // for; a class that is itself a logger (a transaction) answers itself.
  virtual Tools::Logger &GetTimerLogger();

 private:
  // The timer table's lock, which guards the slots; none without a manager.
  std::unique_lock<plat::AdaptiveMutex> TableLock() const;
  void StartSlot(Slot slot, std::int64_t ms);
  void StopSlot(Slot slot);
  void OnTimerNotify(Slot slot, SIPTimer &timer);

  std::array<std::unique_ptr<SIPTimer>, SlotCount> slots_;
  std::string timerName_;
  SIPTimerManager *manager_;
  std::once_flag timerLoggerBuilt_;
  std::unique_ptr<Tools::Logger> timerLogger_;
};

}  // namespace SIPTimers
