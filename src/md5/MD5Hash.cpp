/*
 * Shared digest hashing: Set MD5-hashes its parts joined by ':' and marks the hash valid, and
 * Invalidate zeroes it. AsString gives hex text only when Compute succeeds and an empty string
 * otherwise; DigestHex hashes three parts directly to hex.
 */
#include "md5/MD5.h"

#include "parser/SIPText.h"
#include "platform/Md5.h"

namespace MD5 {

namespace {

// The separator goes only between parts, so {"a","b"} hashes "a:b"; an empty part still adds its
// ':', giving "a:" for {"a",""}.
MD5Hash::Digest Hash(std::initializer_list<std::string_view> parts) {
  plat::Md5 md5;
  bool first = true;
  for (auto part : parts) {
    if (!first) md5.Process(":");
    md5.Process(part);
    first = false;
  }
  return md5.Complete();
}

}  // namespace

bool MD5Hash::Compute() { return true; }

std::string MD5Hash::AsString() {
  if (!Compute()) return std::string();
  return SIPParser::DigestToHex(digest_.data());
}

std::string MD5Hash::AsQuotedString() { return SIPParser::QuoteString(AsString()); }

void MD5Hash::Set(std::initializer_list<std::string_view> parts) {
  digest_ = Hash(parts);
  valid_ = true;
}

void MD5Hash::Invalidate() {
  digest_ = Digest{};
  valid_ = false;
}

std::string DigestHex(const std::string &a, const std::string &b, const std::string &c) {
  auto d = Hash({a, b, c});
  return SIPParser::DigestToHex(d.data());
}

}  // namespace MD5
