// Quoting of digest parameter values (RFC 2617): quotes added for sending,
// taken off what was received.
#pragma once

#include "platform/Strings.h"

#include <string>

namespace UACORE {

inline std::string Unquoted(const std::string &text) {
  std::string t = plat::Trim(text);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') return t.substr(1, t.size() - 2);
  return t;
}

inline std::string Quoted(const std::string &text) { return "\"" + text + "\""; }

}  // namespace UACORE
