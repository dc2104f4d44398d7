// The packet scrambler's routine: every pair of bytes XORed with a 16-bit
// key, the last byte of an odd length with an 8-bit tail key. One routine
// serves both directions, SIP and RTP alike, since XOR undoes itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace SIPParser {

// The built-in keys; both ends of a scrambled conversation must use the same.
inline constexpr std::uint16_t kDefaultScrambleKey = 0x6B35;
inline constexpr std::uint8_t kDefaultScrambleTailKey = 0xA7;

// Fills `out` (emptied first) from `in`: each 16-bit word in[i] + 256 *
// in[i+1] is XORed with the key (its two bytes exchanged first when `swap`
// is set), and a last single byte with the tail key. Returns the output
// length, which is always the input length.
std::size_t ScrambleBytes(const std::uint8_t *in, std::size_t length, std::vector<std::uint8_t> &out,
                          std::uint16_t key, std::uint8_t tailKey, bool swap);
std::size_t ScrambleBytes(const std::vector<std::uint8_t> &in, std::vector<std::uint8_t> &out, std::uint16_t key,
                          std::uint8_t tailKey, bool swap);

// The keys a message uses when it encodes itself scrambled. The transport
// layer sets them from its settings at start-up; until then they are the
// built-in defaults.
void SetMessageScrambleKeys(std::uint16_t key, std::uint8_t tailKey) noexcept;
std::uint16_t GetMessageScrambleKey() noexcept;
std::uint8_t GetMessageScrambleTailKey() noexcept;

}  // namespace SIPParser
