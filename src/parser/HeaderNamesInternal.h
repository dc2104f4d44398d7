// The header-line splitter with the choice the URI parser needs.
#pragma once

#include <string>

namespace SIPParser::detail {

// As SplitHeaderLine; with `knownWithoutBlank` false a name is taken only
// when a blank follows its colon, so "server:5060" stays one text.
void SplitHeaderLine(const std::string &line, std::string &name, std::string &value,
                     bool knownWithoutBlank);

// True for the characters of an RFC 3261 token.
bool IsTokenChar(char c) noexcept;

}  // namespace SIPParser::detail
