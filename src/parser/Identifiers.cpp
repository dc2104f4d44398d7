#include "parser/Identifiers.h"

#include <chrono>
#include <ctime>
#include <random>

#include "parser/IdentifierGenerator.h"

namespace SIPParser {

namespace {

// Offset added to the identifier clock (10-microsecond units since 1601).
constexpr std::int64_t kTimeOffset = 5746464000000000LL;
// 100-nanosecond units between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixToFileTime = 116444736000000000LL;
// Distinct clock-sequence values that reach an identifier (13 bits).
constexpr std::uint32_t kSequenceSpan = 1u << 13;

std::uint32_t ProcessRandom() {
  static std::mutex mutex;
  static std::mt19937 engine{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mutex);
  return static_cast<std::uint32_t>(engine());
}

}  // namespace

IdentifierGenerator::IdentifierGenerator() : IdentifierGenerator(&IdentifierGenerator::SystemFileTime) {}

IdentifierGenerator::IdentifierGenerator(Clock clock) : m_clock(std::move(clock)) {}

std::int64_t IdentifierGenerator::SystemFileTime() {
  using namespace std::chrono;
  auto since1970 = duration_cast<duration<std::int64_t, std::ratio<1, 10000000>>>(
      system_clock::now().time_since_epoch());
  return since1970.count() + kUnixToFileTime;
}

void IdentifierGenerator::FirstCall() {
  m_clockSequence = static_cast<std::uint16_t>(ProcessRandom() & 0xFFFF);

  // The node comes from its own generator seeded from the time and the
  // processor clock; no adapter address is used.
  std::seed_seq seed{static_cast<std::uint32_t>(m_clock()), static_cast<std::uint32_t>(std::clock()),
                     static_cast<std::uint32_t>(std::random_device{}())};
  std::mt19937 engine(seed);
  std::uint32_t first = static_cast<std::uint32_t>(engine());
  std::uint32_t second = static_cast<std::uint32_t>(engine());
  for (int i = 0; i < 4; ++i) m_node[i] = static_cast<std::uint8_t>(first >> (8 * i));
  m_node[4] = static_cast<std::uint8_t>(second);
  m_node[5] = static_cast<std::uint8_t>(second >> 8);
  m_node[0] |= 0x80;
  m_started = true;
}

IdentifierGenerator::Bytes IdentifierGenerator::Next() {
  std::int64_t stamp = m_clock() / 100 + kTimeOffset;

  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_started) FirstCall();

  if (stamp > m_lastTimeStamp) {
    m_lastTimeStamp = stamp;
    m_sameStampCount = 0;
  } else {
    ++m_clockSequence;
    if (++m_sameStampCount >= kSequenceSpan) {
      // Every sequence value has been used with this stamp: move on.
      ++m_lastTimeStamp;
      m_sameStampCount = 0;
    }
    // Never step back: a clock that went back reuses the last stamp, whose
    // sequence values are all still fresh.
    stamp = m_lastTimeStamp;
  }

  Bytes b{};
  for (int i = 0; i < 7; ++i) b[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(stamp) >> (8 * i));
  b[7] = static_cast<std::uint8_t>(((static_cast<std::uint64_t>(stamp) >> 56) & 0x0F) + 0x10);
  b[8] = static_cast<std::uint8_t>(((m_clockSequence >> 8) & 0x1F) | 0x80);
  b[9] = static_cast<std::uint8_t>(m_clockSequence & 0xFF);
  for (int i = 0; i < 6; ++i) b[10 + i] = m_node[i];
  return b;
}

std::string IdentifierGenerator::Hex(const Bytes& bytes, bool hyphens) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
    if (hyphens && (i == 3 || i == 5 || i == 7 || i == 9)) out.push_back('-');
  }
  return out;
}

std::string IdentifierGenerator::NextGUID() { return Hex(Next(), true); }
std::string IdentifierGenerator::NextCompactGUID() { return Hex(Next(), false); }

std::string GenerateGUID() {
  static IdentifierGenerator generator;
  return generator.NextGUID();
}

std::string GenerateCompactGUID() {
  static IdentifierGenerator generator;
  return generator.NextCompactGUID();
}

std::string GenerateBranch() {
  return BranchMagicCookie + GenerateCompactGUID();
}

}  // namespace SIPParser
