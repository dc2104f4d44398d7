// The keys of the packet scrambler that SIP and RTP datagrams share.
//
// Both ends of a scrambled conversation must use the same two keys; the
// defaults are what every build uses unless its settings say otherwise. The
// high byte of the packet key scrambles the first byte of a packet: its top
// two bits are neither 10 (a scrambled STUN packet would look like RTP
// version 2 once unscrambled) nor 00 (a scrambled RTP packet would still look
// like plain RTP).
#pragma once

#include "parser/Scramble.h"

#include <cstdint>

namespace SIPTransports {

inline constexpr std::uint16_t kDefaultScrambleKey = SIPParser::kDefaultScrambleKey;
inline constexpr std::uint8_t kDefaultScrambleTailKey = SIPParser::kDefaultScrambleTailKey;

// The packet key, used for every pair of bytes.
std::uint16_t GetScrambleKey() noexcept;
// The tail key, used for the last byte of an odd-length packet.
std::uint8_t GetScrambleTailKey() noexcept;

// Replace the keys for the whole process (from the settings); messages that
// encode themselves scrambled use them too. A packet key
// whose high byte has the top bits 10 or 00 is refused (false) and the keys
// stay as they were.
bool SetScrambleKeys(std::uint16_t key, std::uint8_t tailKey) noexcept;
// Back to the defaults.
void ResetScrambleKeys() noexcept;

}  // namespace SIPTransports
