// Header names: splitting a raw header line into name and value, the table of
// known names, the one-letter compact forms, and unquoting.
#pragma once

#include <string>

namespace SIPParser {

// Cuts a header line into a name and a value. The name is the text before
// the first colon, without the blanks around it, when it is a token and
// either a blank follows the colon (the blank is dropped) or the name, after
// expansion of a compact form, is a known header name ("i:abc", "Via  : x").
// Otherwise `name` is set empty and the whole line becomes the value; a line
// without any colon leaves `name` untouched. The value is not trimmed.
void SplitHeaderLine(const std::string &line, std::string &name, std::string &value);

// True when the lower-cased name is one of the 52 known header names.
bool IsKnownHeaderName(const std::string &name);

// The full name of a one-letter compact form ("v" -> "Via"); any other name
// comes back unchanged.
std::string ExpandCompactHeaderName(const std::string &name);

// The text with every double-quote character removed.
std::string UnquoteString(const std::string &text);

// The canonical spelling of a known header name ("call-id" -> "Call-ID",
// "WWW-AUTHENTICATE" -> "WWW-Authenticate"); other names come back unchanged.
std::string CanonicalHeaderName(const std::string &name);

}  // namespace SIPParser
