#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "media/OpalJitterBuffer.h"

namespace {

using Result = OpalJitterBuffer::Result;

OpalJitterBuffer::Packet MakePacket(std::uint16_t seq, std::uint32_t ts) {
  OpalJitterBuffer::Packet p;
  p.sequence = seq;
  p.timestamp = ts;
  p.payloadType = 0;
  p.payload.assign(4, static_cast<std::uint8_t>(seq));
  return p;
}

// Drives the buffer on a 20 ms clock: at tick t the packets whose arrival
// tick is t are written, then one packet time is read. Returns what each
// read gave: the sequence number, -1 for lost, -2 for nothing.
struct Arrival {
  std::uint16_t seq;
  int tick;
};

std::vector<int> Drive(OpalJitterBuffer &jb, std::vector<Arrival> arrivals, int ticks, std::uint16_t firstSeq = 0) {
  std::stable_sort(arrivals.begin(), arrivals.end(), [](auto &a, auto &b) { return a.tick < b.tick; });
  std::vector<int> played;
  std::size_t next = 0;
  for (int t = 0; t < ticks; ++t) {
    while (next < arrivals.size() && arrivals[next].tick <= t) {
      std::uint16_t seq = arrivals[next].seq;
      jb.WriteData(MakePacket(seq, static_cast<std::uint32_t>(static_cast<std::uint16_t>(seq - firstSeq)) * 160u));
      ++next;
    }
    OpalJitterBuffer::Packet out;
    switch (jb.ReadData(out)) {
      case Result::Packet:
        EXPECT_EQ(out.payload[0], static_cast<std::uint8_t>(out.sequence));
        played.push_back(out.sequence);
        break;
      case Result::Lost:
        played.push_back(-1);
        break;
      case Result::NoPacket:
        played.push_back(-2);
        break;
    }
  }
  return played;
}

std::vector<int> Audible(const std::vector<int> &played) {
  std::vector<int> out;
  for (int p : played)
    if (p != -2) out.push_back(p);
  return out;
}

std::vector<int> Sequence(int from, int count) {
  std::vector<int> out;
  for (int i = 0; i < count; ++i) out.push_back((from + i) & 0xffff);
  return out;
}

TEST(JitterBuffer, WaitsForTheMinimumDelayThenPlaysInOrder) {
  OpalJitterBuffer jb(60, 1000);
  std::vector<Arrival> arrivals;
  for (int i = 0; i < 20; ++i) arrivals.push_back({static_cast<std::uint16_t>(i), i});
  auto played = Drive(jb, arrivals, 25);
  // Three packets (60 ms) are held before the first is played.
  EXPECT_EQ(std::count(played.begin(), played.begin() + 3, -2), 2);
  EXPECT_EQ(Audible(played), Sequence(0, 20));
  auto stats = jb.GetStatistics();
  EXPECT_EQ(stats.packetsPlayed, 20u);
  EXPECT_EQ(stats.packetsLost, 0u);
  EXPECT_EQ(stats.currentDelayMs, 80u);  // the underrun at the end of the stream added a packet time
}

// Packets arriving up to two packet times out of order are all played, in
// order, with no loss and no gap once playing has started.
TEST(JitterBuffer, HidesReordering) {
  std::mt19937 rng(42);
  for (int round = 0; round < 20; ++round) {
    OpalJitterBuffer jb(60, 1000);
    std::vector<Arrival> arrivals;
    const std::uint16_t first = static_cast<std::uint16_t>(65500 + round);  // crosses the wrap
    for (int i = 0; i < 100; ++i)
      arrivals.push_back({static_cast<std::uint16_t>(first + i), i + static_cast<int>(rng() % 3)});
    auto played = Drive(jb, arrivals, 110, first);
    auto audible = Audible(played);
    ASSERT_EQ(audible, Sequence(first, 100)) << "round " << round;
    // No silence in the middle: once started, every read until the end had a packet.
    auto begin = std::find_if(played.begin(), played.end(), [](int p) { return p != -2; });
    EXPECT_EQ(std::count(begin, begin + 100, -2), 0);
    EXPECT_EQ(jb.GetStatistics().packetsTooLate, 0u);
  }
}

TEST(JitterBuffer, ReportsLostAndLatePacketsAndDropsDuplicates) {
  OpalJitterBuffer jb(40, 1000);
  std::vector<Arrival> arrivals;
  for (int i = 0; i < 30; ++i) {
    if (i == 10) continue;                                     // never arrives
    if (i == 20) arrivals.push_back({20, 40});                 // arrives long after its turn
    else arrivals.push_back({static_cast<std::uint16_t>(i), i});
  }
  arrivals.push_back({5, 6});  // a duplicate
  auto played = Drive(jb, arrivals, 45);
  auto audible = Audible(played);
  std::vector<int> expected = Sequence(0, 30);
  expected[10] = -1;
  expected[20] = -1;
  EXPECT_EQ(audible, expected);
  auto stats = jb.GetStatistics();
  EXPECT_EQ(stats.packetsLost, 2u);
  EXPECT_EQ(stats.packetsTooLate, 1u);
  EXPECT_EQ(stats.packetsDuplicate, 1u);
  EXPECT_EQ(stats.packetsPlayed, 28u);
}

// A burst after a stall: the first underrun raises the delay, and a buffer
// over the maximum throws the oldest audio away.
TEST(JitterBuffer, UnderrunGrowsTheDelayAndTheMaximumCapsIt) {
  OpalJitterBuffer jb(40, 100);
  std::vector<Arrival> arrivals;
  for (int i = 0; i < 10; ++i) arrivals.push_back({static_cast<std::uint16_t>(i), i});
  for (int i = 10; i < 30; ++i) arrivals.push_back({static_cast<std::uint16_t>(i), 20});  // stall, then a burst
  auto played = Drive(jb, arrivals, 40);
  auto stats = jb.GetStatistics();
  EXPECT_GE(stats.underruns, 1u);
  EXPECT_GT(stats.currentDelayMs, 40u);
  EXPECT_LE(stats.currentDelayMs, 100u);
  EXPECT_GT(stats.packetsOverrun, 0u);
  auto audible = Audible(played);
  EXPECT_TRUE(std::is_sorted(audible.begin(), audible.end()));
  EXPECT_EQ(audible.back(), 29);
}

TEST(JitterBuffer, JumpInSequenceStartsAgain) {
  OpalJitterBuffer jb(20, 1000);
  std::vector<Arrival> arrivals;
  for (int i = 0; i < 5; ++i) arrivals.push_back({static_cast<std::uint16_t>(100 + i), i});
  for (int i = 0; i < 5; ++i) arrivals.push_back({static_cast<std::uint16_t>(30000 + i), 10 + i});
  auto audible = Audible(Drive(jb, arrivals, 20));
  std::vector<int> expected = Sequence(100, 5);
  auto more = Sequence(30000, 5);
  expected.insert(expected.end(), more.begin(), more.end());
  EXPECT_EQ(audible, expected);
}

// A jump forward that is still the same stream takes more room than the
// buffer started with: the oldest audio goes, the missing packets count as
// lost, and the stream plays on in order.
TEST(JitterBuffer, JumpWithinTheStreamDropsTheOldestAndPlaysOn) {
  OpalJitterBuffer jb(20, 100);
  std::vector<Arrival> arrivals;
  for (int i = 0; i < 10; ++i) arrivals.push_back({static_cast<std::uint16_t>(i), i});
  for (int i = 0; i < 20; ++i) arrivals.push_back({static_cast<std::uint16_t>(600 + i), 10 + i});
  auto audible = Audible(Drive(jb, arrivals, 40));
  std::vector<int> expected = Sequence(0, 10);
  expected.insert(expected.end(), 4, -1);  // 596 to 599: the last five packet times before 600
  auto more = Sequence(600, 20);
  expected.insert(expected.end(), more.begin(), more.end());
  EXPECT_EQ(audible, expected);
  auto stats = jb.GetStatistics();
  EXPECT_EQ(stats.packetsLost, 590u);  // 10 to 599
  EXPECT_EQ(stats.packetsPlayed, 30u);
}

TEST(JitterBuffer, FirstPacketsOutOfOrderStillStartAtTheFirst) {
  OpalJitterBuffer jb(60, 1000);
  auto audible = Audible(Drive(jb, {{11, 0}, {10, 1}, {12, 1}, {13, 2}, {14, 3}}, 8));
  EXPECT_EQ(audible, Sequence(10, 5));
}

}  // namespace
