// Small printing helpers shared by the header classes.
#pragma once

#include <cstddef>
#include <string>

namespace SIPParser {

// Appends each element's printed form (its AppendTo), separated by sep.
template <class Range>
void AppendJoined(std::string& out, const Range& items, const char* sep) {
  const char* next = "";
  for (const auto& item : items) {
    out += next;
    item.AppendTo(out);
    next = sep;
  }
}

// The header lines of a list of `count` headers, at(i) giving a pointer to
// each: each header whose value is not empty, separated by CRLF, with nothing
// after the last one printed.
template <class At>
void AppendHeaderLines(std::string& out, std::size_t count, At&& at) {
  const char* sep = "";
  for (std::size_t i = 0; i < count; ++i) {
    const auto& h = at(i);
    if (!h->HasValue()) continue;
    out += sep;
    h->AppendTo(out);
    sep = "\r\n";
  }
}

}  // namespace SIPParser
