/*
 * Keeps one lazily created timer per slot for an owner and routes each expiry back to a per-slot
 * virtual handler. StartSlot builds a slot's timer on first use with a notifier bound to the owner
 * and slot; when the manager fires it, OnTimerNotify dispatches to the LifeSpan or A..K handler.
 * The base A..K handlers raise an assertion, so a subclass that starts one of those slots must
 * override its handler. StopAllTimers removes and frees every timer, and the destructor calls it.
 */
#include "transaction/SIPTimerInterface.h"

#include "transaction/SIPTimerManager.h"
#include "platform/Trace.h"

#include <mutex>

namespace SIPTimers {

namespace {

void Unimplemented() { plat::AssertionFailed(__FILE__, __LINE__, "Unimplemented function"); }

}  // namespace

SIPTimerInterface::SIPTimerInterface(SIPTimerManager *manager, std::string name)
    : timerName_(std::move(name)), manager_(manager) {}

SIPTimerInterface::~SIPTimerInterface() { StopAllTimers(); }

Tools::Logger &SIPTimerInterface::GetTimerLogger() {
  // call_once builds the logger on the first call only, so concurrent first callers all get the
  // same object.
  std::call_once(timerLoggerBuilt_, [this] { timerLogger_ = std::make_unique<Tools::Logger>(); });
  return *timerLogger_;
}

void SIPTimerInterface::OnTimerExpire_A(SIPTimer &) { Unimplemented(); }
void SIPTimerInterface::OnTimerExpire_B(SIPTimer &) { Unimplemented(); }
void SIPTimerInterface::OnTimerExpire_C(SIPTimer &) { Unimplemented(); }
void SIPTimerInterface::OnTimerExpire_D(SIPTimer &) { Unimplemented(); }
void SIPTimerInterface::OnTimerExpire_E(SIPTimer &) { Unimplemented(); }
void SIPTimerInterface::OnTimerExpire_F(SIPTimer &) { Unimplemented(); }
void SIPTimerInterface::OnTimerExpire_G(SIPTimer &) { Unimplemented(); }
void SIPTimerInterface::OnTimerExpire_H(SIPTimer &) { Unimplemented(); }
void SIPTimerInterface::OnTimerExpire_I(SIPTimer &) { Unimplemented(); }
void SIPTimerInterface::OnTimerExpire_J(SIPTimer &) { Unimplemented(); }
void SIPTimerInterface::OnTimerExpire_K(SIPTimer &) { Unimplemented(); }

// Each timer's notifier passes the slot it was created for. SlotCount is not a real slot and does
// nothing.
void SIPTimerInterface::OnTimerNotify(Slot slot, SIPTimer &timer) {
  switch (slot) {
    case LifeSpan: OnTransactionLifeSpanExpire(timer); break;
    case SlotA: OnTimerExpire_A(timer); break;
    case SlotB: OnTimerExpire_B(timer); break;
    case SlotC: OnTimerExpire_C(timer); break;
    case SlotD: OnTimerExpire_D(timer); break;
    case SlotE: OnTimerExpire_E(timer); break;
    case SlotF: OnTimerExpire_F(timer); break;
    case SlotG: OnTimerExpire_G(timer); break;
    case SlotH: OnTimerExpire_H(timer); break;
    case SlotI: OnTimerExpire_I(timer); break;
    case SlotJ: OnTimerExpire_J(timer); break;
    case SlotK: OnTimerExpire_K(timer); break;
    case SlotCount: break;
  }
}

// With no manager, the returned lock owns no mutex and callers run unlocked. Otherwise it holds
// the manager's timer mutex until it leaves scope.
std::unique_lock<plat::AdaptiveMutex> SIPTimerInterface::TableLock() const {
  if (manager_ == nullptr) return {};
  return std::unique_lock<plat::AdaptiveMutex>(manager_->GetTimerMutex());
}

void SIPTimerInterface::StartSlot(Slot slot, std::int64_t ms) {
  // Under the table lock, so that no tick sees the timer half restarted.
  const std::unique_lock<plat::AdaptiveMutex> lock = TableLock();
  // slots_ is indexed by slot directly, so slot must be below SlotCount.
  auto &timer = slots_[slot];
  // An existing timer is stopped and rearmed in place, which keeps its notifier and slot binding.
  if (timer) {
    timer->Stop();
  } else {
    // The notifier captures this, so the timer must not outlive the owner. StopAllTimers frees
    // every timer before that happens.
    SIPTimer::Notifier notifier = [this, slot](SIPTimer &t, std::intptr_t) { OnTimerNotify(slot, t); };
    switch (slot) {
      case SlotA: timer = std::make_unique<SIPTimerA>(std::move(notifier), manager_); break;
      case SlotB: timer = std::make_unique<SIPTimerB>(std::move(notifier), manager_); break;
      case SlotD: timer = std::make_unique<SIPTimerD>(std::move(notifier), manager_); break;
      case SlotE: timer = std::make_unique<SIPTimerE>(std::move(notifier), manager_); break;
      case SlotF: timer = std::make_unique<SIPTimerF>(std::move(notifier), manager_); break;
      case SlotG: timer = std::make_unique<SIPTimerG>(std::move(notifier), manager_); break;
      case SlotH: timer = std::make_unique<SIPTimerH>(std::move(notifier), manager_); break;
      case SlotI: timer = std::make_unique<SIPTimerI>(std::move(notifier), manager_); break;
      case SlotJ: timer = std::make_unique<SIPTimerJ>(std::move(notifier), manager_); break;
      case SlotK: timer = std::make_unique<SIPTimerK>(std::move(notifier), manager_); break;
      // LifeSpan and SlotC get a plain SIPTimer. Its constructed interval is at least 1: ms = 0
      // builds it with 1, though the lines below still set 0.
      default: timer = std::make_unique<SIPTimer>(ms > 0 ? ms : 1, std::move(notifier), manager_); break;
    }
  }
  // A restart counts the full ms again, not whatever time was left.
  timer->SetInitialInterval(ms);
  timer->SetRemainingTime(ms);
  timer->Start();
}

// Stopping keeps the timer object so a later start reuses it. A slot never started is ignored.
void SIPTimerInterface::StopSlot(Slot slot) {
  if (slots_[slot]) slots_[slot]->Stop();
}

void SIPTimerInterface::StopAllTimers() {
  for (auto &timer : slots_) {
    // Slots already emptied are skipped, so a second call, such as from the destructor, does
    // nothing.
    if (!timer) continue;
    timer->Remove();
    timer.reset();
  }
}

bool SIPTimerInterface::IsTimerRunning(Slot slot) const {
  const std::unique_lock<plat::AdaptiveMutex> lock = TableLock();
  return slots_[slot] && slots_[slot]->IsActive();
}

void SIPTimerInterface::StartLifeSpanTimer(std::int64_t ms) { StartSlot(LifeSpan, ms); }
void SIPTimerInterface::StartTimerA(std::int64_t ms) { StartSlot(SlotA, ms); }
void SIPTimerInterface::StartTimerB(std::int64_t ms) { StartSlot(SlotB, ms); }
void SIPTimerInterface::StartTimerD(std::int64_t ms) { StartSlot(SlotD, ms); }
void SIPTimerInterface::StartTimerE(std::int64_t ms) { StartSlot(SlotE, ms); }
void SIPTimerInterface::StartTimerF(std::int64_t ms) { StartSlot(SlotF, ms); }
void SIPTimerInterface::StartTimerG(std::int64_t ms) { StartSlot(SlotG, ms); }
void SIPTimerInterface::StartTimerH(std::int64_t ms) { StartSlot(SlotH, ms); }
void SIPTimerInterface::StartTimerI(std::int64_t ms) { StartSlot(SlotI, ms); }
void SIPTimerInterface::StartTimerJ(std::int64_t ms) { StartSlot(SlotJ, ms); }
void SIPTimerInterface::StartTimerK(std::int64_t ms) { StartSlot(SlotK, ms); }

void SIPTimerInterface::StopTimerA() { StopSlot(SlotA); }
void SIPTimerInterface::StopTimerB() { StopSlot(SlotB); }
void SIPTimerInterface::StopTimerE() { StopSlot(SlotE); }
void SIPTimerInterface::StopTimerF() { StopSlot(SlotF); }
void SIPTimerInterface::StopTimerG() { StopSlot(SlotG); }
void SIPTimerInterface::StopTimerH() { StopSlot(SlotH); }

}  // namespace SIPTimers
