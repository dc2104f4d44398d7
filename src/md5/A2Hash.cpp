/*
 * Digest hash of a request method and URI: every quote is stripped from both and the method is
 * upper-cased, so "get" and "GET" hash alike. Compute fails when either part is empty.
 */
#include "md5/MD5.h"

#include "platform/Strings.h"
#include "platform/Trace.h"

namespace MD5 {

namespace {

std::string WithoutQuotes(const std::string &s) { return plat::ReplaceAll(s, "\"", ""); }

}  // namespace

A2Hash::A2Hash(const std::string &method, const std::string &uri)
    : method_(plat::ToUpper(WithoutQuotes(method))), uri_(WithoutQuotes(uri)) {
  Set({method_, uri_});
}

bool A2Hash::Compute() {
  if (IsValid()) return true;
  if (method_.empty() || uri_.empty()) {
    PLAT_TRACE(2, "A2Hash Error - Empty Method or URI");
    return false;
  }
  Set({method_, uri_});
  return true;
}

}  // namespace MD5
