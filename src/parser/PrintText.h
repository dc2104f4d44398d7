// Small printing helpers shared by the header classes.
#pragma once

#include <ostream>
#include <sstream>
#include <string>

namespace SIPParser {

// The text an object's PrintOn writes.
template <class T>
std::string PrintedText(const T& object) {
  std::ostringstream strm;
  object.PrintOn(strm);
  return strm.str();
}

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

// The header lines of a list (pointers to headers): each header whose value
// is not empty, separated by CRLF, with nothing after the last one printed.
template <class Range>
void AppendHeaderLines(std::string& out, const Range& headers) {
  const char* sep = "";
  for (const auto& h : headers) {
    if (!h->HasValue()) continue;
    out += sep;
    h->AppendTo(out);
    sep = "\r\n";
  }
}

}  // namespace SIPParser
