// Unique identifiers for Call-IDs, tags, Via branches and digest nonces.
#pragma once

#include <string>

namespace SIPParser {

// 36 characters: 16 time-based bytes as lower-case hex, hyphens after bytes
// 3, 5, 7 and 9 (8-4-4-4-12 digits).
std::string GenerateGUID();

// The same kind of identifier as 32 lower-case hex digits, no separators.
std::string GenerateCompactGUID();

// What every branch of RFC 3261 begins with (8.1.1.7).
inline constexpr const char *BranchMagicCookie = "z9hG4bK";

// The magic cookie followed by a compact identifier: 39 characters.
std::string GenerateBranch();

}  // namespace SIPParser
