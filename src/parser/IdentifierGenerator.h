// One identifier generator: a time stamp, a clock sequence and a random node.
// Private to the parser; the free functions of Identifiers.h each own one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace SIPParser {

class IdentifierGenerator {
 public:
  using Bytes = std::array<std::uint8_t, 16>;
  // The clock gives the system time in 100-nanosecond units since 1601.
  using Clock = std::function<std::int64_t()>;

  IdentifierGenerator();
  explicit IdentifierGenerator(Clock clock);

  // The next 16 bytes. Safe to call from any number of threads at once.
  Bytes Next();

  std::string NextGUID();         // 8-4-4-4-12 form
  std::string NextCompactGUID();  // 32 digits

  static std::int64_t SystemFileTime();
  static std::string Hex(const Bytes& bytes, bool hyphens);

 private:
  void FirstCall();

  Clock m_clock;
  std::mutex m_mutex;
  bool m_started = false;
  std::uint16_t m_clockSequence = 0;
  std::int64_t m_lastTimeStamp = 0;
  // Identifiers handed out with the current last time stamp; once the 13 bits
  // of the clock sequence that reach an identifier are used up, the time
  // stamp is moved on by one unit so no pair repeats.
  std::uint32_t m_sameStampCount = 0;
  std::array<std::uint8_t, 6> m_node{};
};

}  // namespace SIPParser
