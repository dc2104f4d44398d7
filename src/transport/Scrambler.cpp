#include "transport/Scrambler.h"

#include "parser/Scramble.h"

namespace SIPTransports {

// One store for the keys: the message encoder below this layer reads the same.
std::uint16_t GetScrambleKey() noexcept { return SIPParser::GetMessageScrambleKey(); }

std::uint8_t GetScrambleTailKey() noexcept { return SIPParser::GetMessageScrambleTailKey(); }

bool SetScrambleKeys(std::uint16_t key, std::uint8_t tailKey) noexcept {
  const unsigned top = (key >> 14) & 0x3u;
  if (top == 0x2u || top == 0x0u) return false;
  SIPParser::SetMessageScrambleKeys(key, tailKey);
  return true;
}

void ResetScrambleKeys() noexcept {
  SIPParser::SetMessageScrambleKeys(kDefaultScrambleKey, kDefaultScrambleTailKey);
}

}  // namespace SIPTransports
