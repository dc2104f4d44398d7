// Paces a loop at a steady rate: each Delay waits until the sum of all
// intervals asked for since the first call has passed, so the time the loop
// body takes does not add up into drift. A caller that fell far behind (a
// stalled device, a suspended process) starts again from now instead of
// rushing through the missed intervals.
#pragma once

#include <chrono>

namespace plat {

class PAdaptiveDelay {
 public:
  static constexpr std::chrono::milliseconds MaximumSlip{200};

  // Waits for the interval counted from the previous target; false when the
  // target had already passed (the caller is late).
  bool Delay(std::chrono::milliseconds interval);

 private:
  using Clock = std::chrono::steady_clock;
  bool started_ = false;
  Clock::time_point target_;
};

}  // namespace plat
