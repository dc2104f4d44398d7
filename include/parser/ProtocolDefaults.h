// The protocol's default numbers, named once for every layer: the port of a
// SIP address that names none and the hop limit a new request starts with
// (RFC 3261 19.1.2 and 8.1.1.6).
#pragma once

#include <cstdint>

namespace SIPParser {

inline constexpr std::uint16_t DefaultPort = 5060;
inline constexpr int DefaultMaxForwards = 70;

}  // namespace SIPParser
