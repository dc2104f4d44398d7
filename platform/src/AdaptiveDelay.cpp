/*
 * Paces repeated calls: each sleeps until the previous target plus the interval, returning false
 * when already late; a large slip restarts from now.
 */
#include "platform/AdaptiveDelay.h"

#include <thread>

namespace plat {

bool PAdaptiveDelay::Delay(std::chrono::milliseconds interval) {
  const auto now = Clock::now();
  if (!started_ || now - target_ > MaximumSlip) {
    started_ = true;
    target_ = now;
  }
  target_ += interval;
  if (target_ <= now) return false;
  std::this_thread::sleep_until(target_);
  return true;
}

}  // namespace plat
