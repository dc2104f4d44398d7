// Unique identifiers for Call-IDs, tags, Via branches and digest nonces.
#pragma once

#include <string>

namespace SIPParser {

// 36 characters: 16 time-based bytes as lower-case hex, hyphens after bytes
// 3, 5, 7 and 9 (8-4-4-4-12 digits).
std::string GenerateGUID();

// The same kind of identifier as 32 lower-case hex digits, no separators.
std::string GenerateCompactGUID();

// "z9hG4bK" followed by a compact identifier: 39 characters.
std::string GenerateBranch();

}  // namespace SIPParser
