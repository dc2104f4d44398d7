/*
 * Helpers for name-address texts: finding the '<' that opens the URI past a quoted display name,
 * checking that a text stays one list entry, and comparing URIs and parameter lists field by
 * field.
 */
#include "AddressText.h"

#include <algorithm>

#include "TextView.h"

namespace SIPParser::detail {

std::size_t FindAddressOpen(std::string_view text) {
  // The first '<' outside quotes ends the search (inside quotes a backslash
  // escapes the character after it); a quote never closed leaves the first
  // '<' of all.
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!quoted) {
      if (c == '<') return i;
      quoted = c == '"';
    } else if (c == '"') {
      quoted = false;
    } else if (c == '\\' && i + 1 < text.size()) {
      ++i;
    }
  }
  // For "\"a<b\" <sip:x>" the search returns the '<' after the closing quote. For "\"a<b <sip:x>"
  // the quote never closes, so the '<' inside the name comes back.
  return quoted ? text.find('<') : std::string_view::npos;
}

bool StaysOneEntry(std::string_view text, char separator) {
  bool split = false;
  std::size_t open = ScanOutsideQuotes(text, separator, true, [&split](std::size_t) { split = true; });
  return !split && open == std::string_view::npos;
}

namespace {

bool SameParam(const MimeParam &a, const MimeParam &b) {
  return a.GetName() == b.GetName() && a.GetValue() == b.GetValue() && a.HasBreakBefore() == b.HasBreakBefore() &&
         a.HasBreakAfter() == b.HasBreakAfter();
}

}  // namespace

bool SameParameters(const MimeParamDict &a, const MimeParamDict &b) {
  // The four-iterator form also compares lengths, so lists of different size are never equal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), SameParam);
}

bool SameURI(const SIPURI &a, const SIPURI &b) {
  return a.GetScheme() == b.GetScheme() && a.GetUser() == b.GetUser() && a.GetPassword() == b.GetPassword() &&
         a.GetHost() == b.GetHost() && a.GetPort() == b.GetPort() &&
         SameParameters(a.GetParameters(), b.GetParameters()) &&
         std::equal(a.GetHeaders().begin(), a.GetHeaders().end(), b.GetHeaders().begin(), b.GetHeaders().end(),
                    SameParam);
}

}  // namespace SIPParser::detail
