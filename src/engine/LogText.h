// Text from the network on its way into a trace line: printable ASCII only,
// every other byte shown as \xNN, and cut at a fixed length.
#pragma once

#include "platform/Strings.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace Tools {

inline constexpr std::size_t kLogTextLimit = 80;

inline std::string LogText(std::string_view text, std::size_t limit = kLogTextLimit) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (out.size() >= limit) {
      out += "...";
      break;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f && c != '\\')
      out += char(c);
    else
      plat::AppendEscapedByte(out, c);
  }
  return out;
}

}  // namespace Tools
