/*
 * XORs byte buffers with a two-byte key and undoes it with the same call, since XOR is its own
 * inverse: even positions take the key's low byte, odd ones its high byte, and a last byte of odd
 * length takes the tail key. One process-wide key pair lives in a single atomic word, written and
 * read through the accessors at the end.
 */
#include "parser/Scramble.h"

#include <atomic>

namespace SIPParser {

namespace {
// Key and tail key in one word, so a reader never sees half of a change.
std::atomic<std::uint32_t> g_keys{(static_cast<std::uint32_t>(kDefaultScrambleTailKey) << 16) | kDefaultScrambleKey};
}  // namespace

std::size_t ScrambleBytes(const std::uint8_t *in, std::size_t length, std::vector<std::uint8_t> &out,
                          std::uint16_t key, std::uint8_t tailKey, bool swap) {
  out.clear();
  if (in == nullptr || length == 0) return 0;
  out.resize(length);
  // Swapping exchanges the key's bytes: key 0x1234 becomes 0x3412, so even positions then take
  // 0x12.
  if (swap) key = static_cast<std::uint16_t>((key << 8) | (key >> 8));
  const auto low = static_cast<std::uint8_t>(key & 0xFF);
  const auto high = static_cast<std::uint8_t>(key >> 8);
  std::size_t i = 0;
  for (; i + 1 < length; i += 2) {
    out[i] = static_cast<std::uint8_t>(in[i] ^ low);
    out[i + 1] = static_cast<std::uint8_t>(in[i + 1] ^ high);
  }
  // Length 5 leaves i at 4 after the loop, so byte 4 alone takes tailKey.
  if (i < length) out[i] = static_cast<std::uint8_t>(in[i] ^ tailKey);
  return out.size();
}

std::size_t ScrambleBytes(const std::vector<std::uint8_t> &in, std::vector<std::uint8_t> &out, std::uint16_t key,
                          std::uint8_t tailKey, bool swap) {
  // With one vector as both input and output, out.clear() in the pointer overload would empty the
  // input first, so a copy is read instead.
  if (&in == &out) {
    std::vector<std::uint8_t> copy(in);
    return ScrambleBytes(copy.data(), copy.size(), out, key, tailKey, swap);
  }
  return ScrambleBytes(in.data(), in.size(), out, key, tailKey, swap);
}

void SetMessageScrambleKeys(std::uint16_t key, std::uint8_t tailKey) noexcept {
  // Tail key in bits 16 to 23 and key in the low 16, matching the masks the two getters apply.
  g_keys.store((static_cast<std::uint32_t>(tailKey) << 16) | key);
}

std::uint16_t GetMessageScrambleKey() noexcept { return static_cast<std::uint16_t>(g_keys.load() & 0xFFFF); }

std::uint8_t GetMessageScrambleTailKey() noexcept { return static_cast<std::uint8_t>(g_keys.load() >> 16); }

}  // namespace SIPParser
