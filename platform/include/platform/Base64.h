// Base64 (RFC 4648 alphabet, with padding), libcrypto underneath.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// One line of Base64 text, padded with "=", no line breaks.
std::string Base64Encode(std::string_view data);

// Strict decoding: blanks and line breaks are passed over; false for any
// other character outside the alphabet, a length that is not a multiple of
// four, or padding anywhere but at the end.
bool Base64Decode(std::string_view text, std::string &data);

// Decoding as the old library's decoder did it: characters outside the
// alphabet are skipped, decoding stops at the first "=", and a trailing
// partial group yields the whole bytes it holds. Never fails; garbage gives
// whatever bytes it spells (possibly none).
std::string Base64DecodeLenient(std::string_view text);

}  // namespace plat
