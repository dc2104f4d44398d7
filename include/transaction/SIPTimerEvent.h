// What a transaction queues for itself when one of its timers expires, so
// that its state machine handles the expiry on a transaction worker.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace SIPTransactions {

class SIPTimerEvent {
 public:
  enum Kind : std::int32_t {
    TimerA = 1, TimerB, TimerC, TimerD, TimerE, TimerF, TimerG, TimerH, TimerI, TimerJ, TimerK,
    TimerT1, TimerT2, TimerT4,
    LifeSpan = 15
  };

  SIPTimerEvent(std::int32_t kind, std::int64_t intervalMs) : kind_(kind), interval_(intervalMs) {}

  std::int32_t GetKind() const { return kind_; }
  std::int64_t GetInterval() const { return interval_; }

  // "Event( Timer-A )" ... then " Interval: " and the interval.
  void PrintOn(std::ostream &os) const;
  std::string AsString() const;

 private:
  std::int32_t kind_;
  std::int64_t interval_;
};

std::ostream &operator<<(std::ostream &os, const SIPTimerEvent &event);

}  // namespace SIPTransactions
