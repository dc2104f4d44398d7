// Counts events that may come in floods (datagrams dropped, requests
// refused) and says when to tell of them, so that a flood costs a log one
// line per interval instead of one each: the first event after a quiet while
// is for the caller to describe in full; the rest are counted, and the count
// is handed out at the first event after each interval, and at Flush. Any
// thread may count.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace plat {

class IntervalTally {
 public:
  using Clock = std::chrono::steady_clock;

  // A count to tell: the events not told yet and the seconds they took.
  struct Untold {
    std::uint64_t count;
    double seconds;
  };

  explicit IntervalTally(Clock::duration interval) : interval_(interval) {}

  // Counts one event. True when the caller is to describe it in full; tell
  // receives the count to tell now, if any.
  bool Note(std::optional<Untold> &tell);
  // The count not told yet, if any; the next event starts afresh.
  std::optional<Untold> Flush();
  // Every event counted so far.
  std::uint64_t GetTotal() const;

 private:
  Untold TakeLocked(Clock::time_point now);

  const Clock::duration interval_;
  mutable std::mutex mutex_;
  bool counting_ = false;  // an interval runs
  Clock::time_point intervalStart_{};
  std::uint64_t untold_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace plat
