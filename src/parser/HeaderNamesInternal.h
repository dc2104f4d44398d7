// The header-line splitters the message model and the URI parser need.
#pragma once

#include <string>
#include <string_view>

namespace SIPParser::detail {

// As SplitHeaderLine; with `knownWithoutBlank` false a name is taken only
// when a blank follows its colon, so "server:5060" stays one text.
void SplitHeaderLine(const std::string &line, std::string &name, std::string &value,
                     bool knownWithoutBlank);

// As above, with views of the line; `name` is empty when the line has none.
void SplitHeaderLineView(std::string_view line, std::string_view &name, std::string_view &value,
                         bool knownWithoutBlank);

// Cuts a whole header line, as a message holds it: any token before the
// first colon (blanks around it dropped) is the name, whether or not a blank
// follows the colon and whether or not the name is known; one blank after the
// colon is dropped from the value. A line without a token before its colon
// gets an empty name and stays whole as value; a line without any colon
// leaves `name` untouched.
void SplitWholeHeaderLine(const std::string &line, std::string &name, std::string &value);

// As SplitWholeHeaderLine, with views of the line; `name` is empty when the
// line has none (the compact form is not expanded).
void SplitWholeHeaderLineView(std::string_view line, std::string_view &name, std::string_view &value);

// The full name of a one-letter compact form; nullptr for any other name.
const char *CompactExpansion(std::string_view name) noexcept;

// True for the characters of an RFC 3261 token.
bool IsTokenChar(char c) noexcept;

}  // namespace SIPParser::detail
