/*
 * Encodes and decodes Base64 in two ways. Encoding and strict decoding go through the OpenSSL
 * block functions. Strict decoding first checks the digits and the padding itself. The lenient
 * decoder does the bit arithmetic by hand and skips whatever it cannot read.
 */
#include "platform/Base64.h"

#include <openssl/evp.h>

#include "platform/Strings.h"

namespace plat {

namespace {

// The value of a Base64 digit, or -1.
int DigitValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(std::string_view data) {
  // Four characters for each three bytes, rounded up, plus room for the NUL that EVP_EncodeBlock
  // writes: 5 bytes need 8 characters and 9 in all. The resize then drops the NUL.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                          reinterpret_cast<const unsigned char *>(data.data()), static_cast<int>(data.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

bool Base64Decode(std::string_view text, std::string &data) {
  std::string packed;
  packed.reserve(text.size());
  for (char c : text) {
    // Whitespace anywhere is skipped. Any other character that is neither a digit nor "=" rejects
    // the whole text.
    if (IsSpace(c)) continue;
    if (DigitValue(c) < 0 && c != '=') return false;
    packed += c;
  }
  if (packed.size() % 4 != 0) return false;
  // Padding: at most two "=", and only at the very end.
  std::size_t padding = 0;
  while (padding < packed.size() && packed[packed.size() - 1 - padding] == '=') ++padding;
  // An "=" found before the trailing run fails the check: "QQ==" has padding 2 and passes, but
  // "Q=Q=" has padding 1 and its first "=" at index 1 lies before 3.
  if (padding > 2 || packed.find('=') < packed.size() - padding) return false;
  if (packed.empty()) {
    data.clear();
    return true;
  }
  std::string out(packed.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                          reinterpret_cast<const unsigned char *>(packed.data()), static_cast<int>(packed.size()));
  // The decoder counts the padding as data bytes.
  if (n < 0 || static_cast<std::size_t>(n) < padding) return false;
  // "QQ==" comes back from the decoder as 3 bytes, and taking off the 2 padding characters leaves
  // the single byte 'A'.
  out.resize(static_cast<std::size_t>(n) - padding);
  data = std::move(out);
  return true;
}

// Reading stops at the first "=" and skips non-digits. Each digit adds 6 bits, and a byte comes
// out once 8 bits are waiting: for "QQ", 16 and then 16 give bits 1040 with count 12, so the byte
// is (1040>>4)&0xFF = 65. Leftover bits fewer than 8 are dropped.
std::string Base64DecodeLenient(std::string_view text) {
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = DigitValue(c);
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

}  // namespace plat
