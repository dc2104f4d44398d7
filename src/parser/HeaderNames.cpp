/*
 * Recognises and normalises header names. A caseless table of known names gives the canonical
 * spelling, and single letters expand to their compact-form long names. The split functions cut a
 * header line at its first colon into a name and a value, in both string_view and std::string
 * forms. The table is sorted on first use and only read afterwards.
 */
#include "parser/HeaderNames.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "HeaderNamesInternal.h"
#include "TextView.h"
#include "platform/Strings.h"

namespace SIPParser {

namespace {

// Known names in their canonical spelling; the lookup is caseless.
constexpr std::array<std::string_view, 52> kKnownNames{
    "Accept",           "Accept-Encoding",     "Accept-Language",    "Alert-Info",
    "Allow",            "Authentication-Info", "Authorization",      "Call-ID",
    "Call-Info",        "Contact",             "Content-Disposition", "Content-Encoding",
    "Content-Language", "Content-Length",      "Content-Type",       "CSeq",
    "Date",             "Error-Info",          "Expires",            "From",
    "In-Reply-To",      "Max-Forwards",        "Min-Expires",        "MIME-Version",
    "Organization",     "Priority",            "Proxy-Authenticate", "Proxy-Authorization",
    "Proxy-Require",    "Record-Route",        "Reply-To",           "Require",
    "Retry-After",      "Route",               "Server",             "Subject",
    "Supported",        "Timestamp",           "To",                 "Unsupported",
    "User-Agent",       "Via",                 "Warning",            "WWW-Authenticate",
    "Allow-Events",     "Event",               "Refer-To",           "Subscription-State",
    "SIP-ETag",         "SIP-If-Match",        "Session-Expires",    "Min-SE",
};

struct CompactName {
  char letter;
  const char *name;
};
constexpr std::array<CompactName, 15> kCompactNames{{
    {'a', "Accept-Contact"},
    {'b', "Referred-By"},
    {'c', "Content-Type"},
    {'e', "Content-Encoding"},
    {'f', "From"},
    {'i', "Call-ID"},
    {'k', "Supported"},
    {'l', "Content-Length"},
    {'m', "Contact"},
    {'o', "Event"},
    {'r', "Refer-To"},
    {'s', "Subject"},
    {'t', "To"},
    {'u', "Allow-Events"},
    {'v', "Via"},
}};

// The table, sorted by lower-case name, built once (thread-safe static
// initialisation) and only read afterwards.
struct NameTable {
  // Each entry pairs a lower-case key with the canonical spelling; sorting the pairs orders them
  // by that key.
  std::array<std::pair<std::string, std::string_view>, kKnownNames.size()> entries;
  NameTable() {
    for (std::size_t i = 0; i < kKnownNames.size(); ++i) entries[i] = {plat::ToLower(kKnownNames[i]), kKnownNames[i]};
    std::sort(entries.begin(), entries.end());
  }
  const std::string_view *Find(const std::string &lower) const {
    // The binary search compares lower-case keys only, so callers must lower the name before
    // calling Find.
    auto it = std::lower_bound(entries.begin(), entries.end(), lower,
                               [](const auto &e, const std::string &key) { return e.first < key; });
    if (it != entries.end() && it->first == lower) return &it->second;
    return nullptr;
  }
};

const NameTable &Table() {
  // A function-local static, built on the first call and shared by every later one.
  static const NameTable table;
  return table;
}

}  // namespace

namespace detail {

bool IsTokenChar(char c) noexcept { return IsTokenByte(c); }

namespace {

// The name a line starts with: the text before its first colon, without the
// blanks around it, when that is a token; empty otherwise.
std::string_view NameBeforeColonView(std::string_view line, std::size_t colon) {
  // Blanks around the name are dropped, so "Via :x" yields "Via"; a name containing a space or '@'
  // is not a token and yields empty.
  std::string_view candidate = TrimView(line.substr(0, colon));
  bool token =
      !candidate.empty() && std::all_of(candidate.begin(), candidate.end(), [](char c) { return IsTokenByte(c); });
  return token ? candidate : std::string_view();
}

std::string NameBeforeColon(const std::string &line, std::size_t colon) {
  return std::string(NameBeforeColonView(line, colon));
}

}  // namespace

const char *CompactExpansion(std::string_view name) noexcept {
  // Only one-letter names expand, and the letter is lowered first, so "F" gives "From".
  if (name.size() != 1) return nullptr;
  char letter = LowerChar(name[0]);
  for (const auto &entry : kCompactNames)
    if (entry.letter == letter) return entry.name;
  return nullptr;
}

void SplitHeaderLineView(std::string_view line, std::string_view &name, std::string_view &value,
                         bool knownWithoutBlank) {
  name = std::string_view();
  value = line;
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view candidate = NameBeforeColonView(line, colon);
  if (candidate.empty()) return;
  // A blank after the colon marks a header; only that one blank is dropped, so "To:  x" leaves "
  // x" as the value.
  bool blankAfter = colon + 1 < line.size() && line[colon + 1] == ' ';
  if (blankAfter) {
    name = candidate;
    value = line.substr(colon + 2);
  } else if (knownWithoutBlank && IsKnownHeaderName(ExpandCompactHeaderName(std::string(candidate)))) {
    name = candidate;
    value = line.substr(colon + 1);
  }
}

void SplitWholeHeaderLineView(std::string_view line, std::string_view &name, std::string_view &value) {
  name = std::string_view();
  value = line;
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  name = NameBeforeColonView(line, colon);
  if (name.empty()) return;
  bool blankAfter = colon + 1 < line.size() && line[colon + 1] == ' ';
  // Any token name splits here whether or not a blank follows, and one blank after the colon is
  // dropped.
  value = line.substr(colon + (blankAfter ? 2 : 1));
}

void SplitHeaderLine(const std::string &line, std::string &name, std::string &value, bool knownWithoutBlank) {
  std::size_t colon = line.find(':');
  // When there is no colon only value is set; name keeps whatever the caller passed in.
  if (colon == std::string::npos) {
    value = line;
    return;
  }
  std::string candidate = NameBeforeColon(line, colon);
  bool blankAfter = colon + 1 < line.size() && line[colon + 1] == ' ';
  if (!candidate.empty() && blankAfter) {
    name = candidate;
    value = line.substr(colon + 2);
    return;
  }
  if (!candidate.empty() && knownWithoutBlank && IsKnownHeaderName(ExpandCompactHeaderName(candidate))) {
    name = candidate;
    value = line.substr(colon + 1);
    return;
  }
  // When the line does not split, name is cleared and the whole line becomes the value.
  name.clear();
  value = line;
}

void SplitWholeHeaderLine(const std::string &line, std::string &name, std::string &value) {
  std::size_t colon = line.find(':');
  // As above, a line without a colon leaves name as the caller passed it.
  if (colon == std::string::npos) {
    value = line;
    return;
  }
  name = NameBeforeColon(line, colon);
  if (name.empty()) {
    value = line;
    return;
  }
  bool blankAfter = colon + 1 < line.size() && line[colon + 1] == ' ';
  value = line.substr(colon + (blankAfter ? 2 : 1));
}

}  // namespace detail

void SplitHeaderLine(const std::string &line, std::string &name, std::string &value) {
  // The public form always lets a known name split without a blank after the colon.
  detail::SplitHeaderLine(line, name, value, true);
}

bool IsKnownHeaderName(const std::string &name) { return Table().Find(plat::ToLower(name)) != nullptr; }

std::string ExpandCompactHeaderName(const std::string &name) {
  if (const char *expanded = detail::CompactExpansion(name)) return expanded;
  return name;
}

// Every '"' is removed, not just the enclosing ones, so "a\"b" becomes ab; backslashes stay.
std::string UnquoteString(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '"') out += c;
  return out;
}

// "call-id" gives "Call-ID", while unknown names such as "x-foo" come back as given; compact
// letters are not expanded here.
std::string CanonicalHeaderName(const std::string &name) {
  const std::string_view *found = Table().Find(plat::ToLower(name));
  return found ? std::string(*found) : name;
}

}  // namespace SIPParser
