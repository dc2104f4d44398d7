/*
 * Tests identifiers: the form of GUIDs, compact GUIDs and Via branches, and that the node part
 * stays fixed across calls. It also checks how the clock sequence steps within one clock tick, and
 * that identifiers stay unique when the clock goes back, stands still, or is read from eight
 * threads. ManualClock feeds an IdentifierGenerator a time the test sets by hand, while the free
 * functions are called with no clock given.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "parser/IdentifierGenerator.h"
#include "parser/Identifiers.h"

using SIPParser::IdentifierGenerator;

namespace {

bool IsLowerHex(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A clock the test moves by hand (100-ns units since 1601).
struct ManualClock {
  // The time is held in a shared atomic, so the clock copied into the generator and the test
  // always read the same value.
  std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(133000000000000000LL);
  IdentifierGenerator::Clock Fn() const {
    auto n = now;
    return [n] { return n->load(); };
  }
};

// The 64-bit number of 16 hex digits from pos.
std::uint64_t HexValue(const std::string& s, std::size_t pos) {
  std::uint64_t v = 0;
  // Each hex digit adds four bits; it expects lower-case digits and 16 characters from pos.
  for (std::size_t i = pos; i < pos + 16; ++i) v = (v << 4) | static_cast<std::uint64_t>(s[i] <= '9' ? s[i] - '0' : s[i] - 'a' + 10);
  return v;
}

}  // namespace

TEST(Identifiers, Forms) {
  std::string guid = SIPParser::GenerateGUID();
  ASSERT_EQ(guid.size(), 36u);
  // Dashes sit at the usual 8-4-4-4-12 positions.
  for (std::size_t pos : {8u, 13u, 18u, 23u}) EXPECT_EQ(guid[pos], '-') << guid;
  std::string digits = guid;
  digits.erase(std::remove(digits.begin(), digits.end(), '-'), digits.end());
  EXPECT_EQ(digits.size(), 32u);
  EXPECT_TRUE(IsLowerHex(digits)) << guid;
  EXPECT_EQ(guid[14], '1') << "version nibble of byte 7";

  std::string compact = SIPParser::GenerateCompactGUID();
  ASSERT_EQ(compact.size(), 32u);
  EXPECT_TRUE(IsLowerHex(compact)) << compact;
  // The first digit of byte 8 is 8 or 9, since the top three bits are fixed and the low five
  // belong to the sequence.
  EXPECT_TRUE(compact[16] == '8' || compact[16] == '9') << compact;
  EXPECT_EQ(compact[14], '1');
  EXPECT_GE(compact[20], '8') << "top bit of the node";

  std::string branch = SIPParser::GenerateBranch();
  // The branch is the fixed 7-character prefix followed by 32 lower-case hex digits.
  ASSERT_EQ(branch.size(), 39u);
  EXPECT_EQ(branch.substr(0, 7), "z9hG4bK");
  EXPECT_TRUE(IsLowerHex(branch.substr(7))) << branch;
}

TEST(Identifiers, NodeIsFixedPerGenerator) {
  std::string first = SIPParser::GenerateCompactGUID();
  for (int i = 0; i < 100; ++i) {
    std::string next = SIPParser::GenerateCompactGUID();
    // From digit 20 on, the compact form holds the node, which must not change between calls.
    EXPECT_EQ(next.substr(20), first.substr(20));
  }
  std::string g1 = SIPParser::GenerateGUID(), g2 = SIPParser::GenerateGUID();
  EXPECT_EQ(g1.substr(24), g2.substr(24));
}

TEST(Identifiers, SameTickStepsTheClockSequence) {
  ManualClock clock;
  IdentifierGenerator gen(clock.Fn());
  auto a = gen.Next();
  auto b = gen.Next();
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 8, b.begin())) << "time bytes agree";
  EXPECT_TRUE(std::equal(a.begin() + 10, a.end(), b.begin() + 10)) << "node agrees";
  // The sequence has 13 bits, the low 5 of byte 8 and all of byte 9. It wraps, so the second value
  // is the first plus one, modulo 8192.
  unsigned seqA = ((a[8] & 0x1F) << 8) | a[9];
  unsigned seqB = ((b[8] & 0x1F) << 8) | b[9];
  EXPECT_EQ(seqB, (seqA + 1) & 0x1FFF);

  // Time stamp bytes: 10-microsecond units, least significant byte first.
  std::int64_t stamp = clock.now->load() / 100 + 5746464000000000LL;
  // Bytes 0 to 6 hold the low 56 bits of the stamp; byte 7 holds bits 56 to 59 plus 1 in its high
  // nibble.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(a[i], static_cast<std::uint8_t>(stamp >> (8 * i))) << i;
  EXPECT_EQ(a[7], static_cast<std::uint8_t>(((stamp >> 56) & 0x0F) + 0x10));
}

TEST(Identifiers, ClockGoingBackStillGivesNewIdentifiers) {
  ManualClock clock;
  IdentifierGenerator gen(clock.Fn());
  std::set<std::string> seen;
  seen.insert(gen.NextCompactGUID());
  clock.now->fetch_sub(50000000);  // five seconds back
  // After the step back, each new identifier must be absent from the set.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(seen.insert(gen.NextCompactGUID()).second);
}

TEST(Identifiers, StillClockNeverRepeats) {
  // Far more calls than the 13 bits of clock sequence can tell apart.
  ManualClock clock;
  IdentifierGenerator gen(clock.Fn());
  std::set<std::string> seen;
  // 20000 calls exceed the 8192 sequence values, and ASSERT stops at the first repeat.
  for (int i = 0; i < 20000; ++i) ASSERT_TRUE(seen.insert(gen.NextCompactGUID()).second) << i;
}

TEST(Identifiers, MillionFromEightThreadsAreUnique) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 125000;
  // Each identifier is stored as its two 64-bit halves, parsed from the hex.
  std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&results, t] {
      auto& out = results[t];
      out.reserve(kPerThread);
      for (int i = 0; i < kPerThread; ++i) {
        std::string id = SIPParser::GenerateCompactGUID();
        out.emplace_back(HexValue(id, 0), HexValue(id, 16));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> all;
  all.reserve(kThreads * kPerThread);
  for (auto& r : results) all.insert(all.end(), r.begin(), r.end());
  // Sorting puts equal pairs next to each other, so adjacent_find finds any duplicate.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}
