#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/AdaptiveDelay.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(AdaptiveDelayTest, PacesFromTheFirstCallNeverEarly) {
  plat::PAdaptiveDelay delay;
  const auto start = Clock::now();
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(5ms);  // the loop's own work is absorbed
    delay.Delay(20ms);
  }
  // The first call counts from itself, after the first 5 ms of work.
  EXPECT_GE(Clock::now() - start, 205ms);
}

TEST(AdaptiveDelayTest, ALateCallerIsToldAndStartsAfreshAfterAStall) {
  plat::PAdaptiveDelay delay;
  EXPECT_TRUE(delay.Delay(20ms));
  std::this_thread::sleep_for(40ms);  // behind, but within the slip
  EXPECT_FALSE(delay.Delay(20ms));
  std::this_thread::sleep_for(plat::PAdaptiveDelay::MaximumSlip + 100ms);
  // Far behind: counts from now again instead of rushing.
  const auto before = Clock::now();
  EXPECT_TRUE(delay.Delay(20ms));
  EXPECT_GE(Clock::now() - before, 19ms);
}
