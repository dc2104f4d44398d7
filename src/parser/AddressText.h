// Reading and comparing the address part of name-address texts (From, To,
// contact and route entries): where the URI opens, and whether two readings
// hold the same URI and parameters.
#pragma once

#include <cstddef>
#include <string_view>

#include "parser/MimeParam.h"
#include "parser/SIPURI.h"

namespace SIPParser::detail {

// Position of the first '<' that is not inside a quoted display name; when a
// quote is never closed, simply the first '<'; npos when there is none.
std::size_t FindAddressOpen(std::string_view text);

// True when the text, as one entry of a list split at the separator (as
// SIPHeaderC splits a Contact line), stays one entry wherever it stands: no
// separator outside quotes and angle brackets, and none of them left open.
bool StaysOneEntry(std::string_view text, char separator);

// The same names, values and line-break marks, in the same order.
bool SameParameters(const MimeParamDict &a, const MimeParamDict &b);

// The same scheme, user, password, host, port, parameters and headers.
bool SameURI(const SIPURI &a, const SIPURI &b);

}  // namespace SIPParser::detail
