// One-shot transaction timers counted down by the timer thread, and the ten
// RFC 3261 timers (A, B, D to K) with their default intervals.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace SIPTimers {

// RFC 3261's round-trip estimate, the longest retransmission interval of a
// request or of an answer to an INVITE, and the longest a message stays in
// the network (ms).
inline constexpr std::int64_t T1 = 500;
inline constexpr std::int64_t T2 = 4000;
inline constexpr std::int64_t T4 = 5000;

class SIPTimerManager;

class SIPTimer {
 public:
  // Called when the timer fires, with the timer and 0 as the extra value.
  using Notifier = std::function<void(SIPTimer &, std::intptr_t)>;

  // intervalMs must be above 0.
  SIPTimer(std::int64_t intervalMs, Notifier notifier, SIPTimerManager *manager);
  virtual ~SIPTimer() = default;

  SIPTimer(const SIPTimer &) = delete;
  SIPTimer &operator=(const SIPTimer &) = delete;

  virtual const char *GetClass() const { return "SIPTimer"; }

  // Marks the timer active and enters it in the manager's table.
  void Start();
  // When active: marks it inactive; the table entry stays.
  void Stop();
  // When active: calls the notifier.
  void Fire();
  // Takes the timer out of the manager's table (unless the manager is stopping).
  void Remove();

  std::int32_t GetId() const { return id_; }
  bool IsActive() const { return active_.load(); }
  std::int64_t GetInitialInterval() const { return initialInterval_.load(); }
  void SetInitialInterval(std::int64_t ms) { initialInterval_.store(ms); }
  std::int64_t GetRemainingTime() const { return remainingTime_.load(); }
  void SetRemainingTime(std::int64_t ms) { remainingTime_.store(ms); }
  SIPTimerManager *GetManager() const { return manager_; }

  // The next timer id from a counter: ids run from 1 to 2147483646 and then
  // start again at 1.
  static std::int32_t NextId(std::atomic<std::int32_t> &counter);

 private:
  friend class SIPTimerManager;
  void SetActive(bool active) { active_.store(active); }

  std::int32_t id_;
  // Where the manager keeps it in its deadline order (under the table lock):
  // the manager's clock value at which it is due, and whether it is there.
  std::int64_t due_ = 0;
  bool scheduled_ = false;
  std::atomic<bool> active_{false};
  Notifier notifier_;
  std::atomic<std::int64_t> initialInterval_;
  std::atomic<std::int64_t> remainingTime_;
  SIPTimerManager *manager_;
};

#define KVX_DECLARE_SIP_TIMER(letter, interval)                                              \
  class SIPTimer##letter : public SIPTimer {                                                  \
   public:                                                                                    \
    static constexpr std::int64_t DefaultInterval = interval;                                 \
    SIPTimer##letter(Notifier notifier, SIPTimerManager *manager)                             \
        : SIPTimer(DefaultInterval, std::move(notifier), manager) {}                          \
    const char *GetClass() const override { return "SIPTimer" #letter; }                      \
  };

KVX_DECLARE_SIP_TIMER(A, T1)     // INVITE retransmission
KVX_DECLARE_SIP_TIMER(B, 64 * T1)  // INVITE transaction timeout
KVX_DECLARE_SIP_TIMER(D, 32000)    // wait for response retransmissions
KVX_DECLARE_SIP_TIMER(E, T1)       // non-INVITE retransmission
KVX_DECLARE_SIP_TIMER(F, 64 * T1)  // non-INVITE transaction timeout
KVX_DECLARE_SIP_TIMER(G, T1)       // INVITE response retransmission
KVX_DECLARE_SIP_TIMER(H, 64 * T1)  // wait for the ACK
KVX_DECLARE_SIP_TIMER(I, T4)       // wait for ACK retransmissions
KVX_DECLARE_SIP_TIMER(J, 64 * T1)  // wait for non-INVITE request retransmissions
KVX_DECLARE_SIP_TIMER(K, T4)       // wait for non-INVITE response retransmissions

#undef KVX_DECLARE_SIP_TIMER

}  // namespace SIPTimers
