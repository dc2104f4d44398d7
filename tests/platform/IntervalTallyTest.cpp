// A tally of events that come in floods: the first after a quiet while is
// described in full, the rest told as one count per interval and at Flush.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/IntervalTally.h"

using namespace std::chrono_literals;

TEST(IntervalTallyTest, AFloodWithinOneIntervalIsOneDescriptionAndOneCount) {
  plat::IntervalTally tally(1h);
  std::optional<plat::IntervalTally::Untold> tell;
  EXPECT_TRUE(tally.Note(tell));
  EXPECT_FALSE(tell);
  for (int i = 0; i < 999; ++i) {
    EXPECT_FALSE(tally.Note(tell));
    ASSERT_FALSE(tell) << i;
  }
  EXPECT_EQ(tally.GetTotal(), 1000u);
  const auto flushed = tally.Flush();
  ASSERT_TRUE(flushed);
  EXPECT_EQ(flushed->count, 999u);
  EXPECT_GE(flushed->seconds, 0.0);
  EXPECT_FALSE(tally.Flush());  // told once only

  // After a flush the next event is described afresh.
  EXPECT_TRUE(tally.Note(tell));
  EXPECT_FALSE(tell);
  EXPECT_FALSE(tally.Flush());
  EXPECT_EQ(tally.GetTotal(), 1001u);
}

TEST(IntervalTallyTest, AFloodThatGoesOnIsToldOncePerInterval) {
  constexpr auto Interval = 300ms;
  plat::IntervalTally tally(Interval);
  std::optional<plat::IntervalTally::Untold> tell;
  EXPECT_TRUE(tally.Note(tell));
  EXPECT_FALSE(tally.Note(tell));
  EXPECT_FALSE(tally.Note(tell));
  std::this_thread::sleep_for(Interval + 10ms);
  // The first event after the interval tells the two before it and is
  // itself counted, not described.
  EXPECT_FALSE(tally.Note(tell));
  ASSERT_TRUE(tell);
  EXPECT_EQ(tell->count, 2u);
  EXPECT_GE(tell->seconds, 0.3);
  std::this_thread::sleep_for(Interval + 10ms);
  EXPECT_FALSE(tally.Note(tell));
  ASSERT_TRUE(tell);
  EXPECT_EQ(tell->count, 1u);
  const auto flushed = tally.Flush();
  ASSERT_TRUE(flushed);
  EXPECT_EQ(flushed->count, 1u);

  // A single event after a quiet interval is described, with nothing to tell.
  std::this_thread::sleep_for(Interval + 10ms);
  EXPECT_TRUE(tally.Note(tell));
  EXPECT_FALSE(tell);
  std::this_thread::sleep_for(Interval + 10ms);
  EXPECT_TRUE(tally.Note(tell));
  EXPECT_FALSE(tell);
  EXPECT_EQ(tally.GetTotal(), 7u);
}
