#include "platform/IntervalTally.h"

namespace plat {

bool IntervalTally::Note(std::optional<Untold> &tell) {
  tell.reset();
  const auto now = Clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  ++total_;
  if (counting_ && now - intervalStart_ < interval_) {
    ++untold_;
    return false;
  }
  // A new interval: a flood that goes on is told by its count, the first
  // event after a quiet while in full.
  const bool flooding = counting_ && untold_ > 0;
  if (flooding) tell = TakeLocked(now);
  counting_ = true;
  intervalStart_ = now;
  if (flooding) untold_ = 1;
  return !flooding;
}

std::optional<IntervalTally::Untold> IntervalTally::Flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<Untold> tell;
  if (untold_ > 0) tell = TakeLocked(Clock::now());
  counting_ = false;
  return tell;
}

std::uint64_t IntervalTally::GetTotal() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_;
}

IntervalTally::Untold IntervalTally::TakeLocked(Clock::time_point now) {
  const Untold told{untold_, std::chrono::duration<double>(now - intervalStart_).count()};
  untold_ = 0;
  return told;
}

}  // namespace plat
