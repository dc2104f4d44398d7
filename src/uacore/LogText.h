// Text from the network made fit for a log line: control characters and
// line breaks become '?', and the text is cut at a fixed length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace UACORE {

inline constexpr std::size_t MaxLoggedText = 256;

inline std::string LogSafe(std::string_view text) {
  std::string out;
  const std::size_t n = text.size() < MaxLoggedText ? text.size() : MaxLoggedText;
  out.reserve(n + 3);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
  }
  if (n < text.size()) out += "...";
  return out;
}

}  // namespace UACORE
