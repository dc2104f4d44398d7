// Text from the network on its way into a trace line: printable ASCII only,
// every other byte shown as \xNN, and cut at a fixed length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Tools {

inline constexpr std::size_t kLogTextLimit = 80;

inline std::string LogText(std::string_view text, std::size_t limit = kLogTextLimit) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (out.size() >= limit) {
      out += "...";
      break;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += char(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xf];
    }
  }
  return out;
}

}  // namespace Tools
