#include "md5/MD5.h"

#include "platform/Trace.h"

namespace MD5 {

namespace {

// A user name or realm copied from a quoted header value loses its
// enclosing quotes; any other quote is part of the text.
std::string Unquote(const std::string &s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

}  // namespace

A1Hash::A1Hash(const std::string &userName, const std::string &realm, const std::string &password)
    : userName_(Unquote(userName)), realm_(Unquote(realm)), password_(password) {
  Set({userName_, realm_, password_});
}

bool A1Hash::Compute() {
  if (IsValid()) return true;
  if (userName_.empty() || realm_.empty()) {
    PLAT_TRACE(2, "A1Hash Error - Empty UserName or Realm");
    return false;
  }
  Set({userName_, realm_, password_});
  return true;
}

}  // namespace MD5
