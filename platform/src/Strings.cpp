/*
 * ASCII-only string helpers that never consult the C locale: splitting on separator sets,
 * case-insensitive comparison, search and hashing, clamped substrings, trimming, replacement,
 * prefix-based number parsing, and escaping of control bytes for log lines. The number parsers
 * copy a bounded prefix into an owned string before calling the C conversion functions. The
 * case-insensitive functions all lower bytes with the same helper, so comparison, search and
 * hashing agree on what counts as equal.
 */
#include "platform/Strings.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cctype>
#include <cstdlib>

namespace plat {

namespace {

// Only 'A'..'Z' and 'a'..'z' are mapped; every other byte, including bytes 0x80 and above, passes
// through unchanged whatever the locale.
char LowerAscii(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char UpperAscii(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Copies at most the integer prefix into a NUL-terminated buffer, so the C
// conversion never reads past the view.
std::string NumberPrefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  std::size_t start = i;
  // The sign is kept but leading white space is not, so "  -12abc x" yields "-12abc". Letters are
  // taken too, so hexadecimal digits survive for base 16. The C conversion then stops at the first
  // byte that is invalid for the base, so "-12abc" in base 10 gives -12.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && std::isalnum(static_cast<unsigned char>(s[i]))) ++i;
  return std::string(s.substr(start, i - start));
}

}  // namespace

// These are the six characters that C isspace accepts in the default locale, tested without a
// locale lookup.
bool IsSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Runs of separators count as one, and leading or trailing separators give no token: ",a,,b,"
// split on "," yields {"a","b"}, and empty text yields an empty vector.
std::vector<std::string> Tokenise(std::string_view text, std::string_view separators) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    i = text.find_first_not_of(separators, i);
    if (i == std::string_view::npos) break;
    std::size_t end = text.find_first_of(separators, i);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(i, end - i));
    i = end;
  }
  return out;
}

// Every separator ends a field, so empty fields are kept: ",a,,b," yields {"", "a", "", "b", ""},
// and empty text yields one empty string.
std::vector<std::string> TokeniseKeepEmpty(std::string_view text, std::string_view separators) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Lowered bytes are compared as unsigned values. When one string is a prefix of the other, the
// shorter one sorts first, so "abc" against "ABCD" gives -1.
int CompareNoCase(std::string_view a, std::string_view b) noexcept {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(LowerAscii(a[i]));
    unsigned char cb = static_cast<unsigned char>(LowerAscii(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool EqualNoCase(std::string_view a, std::string_view b) noexcept {
  // The size test skips the byte loop for strings of different length.
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = LowerAscii(c);
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = UpperAscii(c);
  return out;
}

// Each byte is lowered the same way as in EqualNoCase, so strings that are equal ignoring case get
// the same hash, as a hashed container with case-insensitive keys needs.
std::size_t NoCaseHash::operator()(std::string_view s) const noexcept {
  // FNV-1a over the lower-cased bytes.
  std::size_t h = 1469598103934665603ull;
  for (char c : s) {
    h ^= static_cast<unsigned char>(LowerAscii(c));
    h *= 1099511628211ull;
  }
  return h;
}

long AsInteger(std::string_view s, int base) noexcept {
  std::string digits = NumberPrefix(s);
  // errno is cleared so a caller can read ERANGE afterwards for an out-of-range value; text with
  // no valid digits yields 0.
  errno = 0;
  return std::strtol(digits.c_str(), nullptr, base);
}

unsigned long AsUnsigned(std::string_view s, int base) noexcept {
  std::string digits = NumberPrefix(s);
  errno = 0;
  return std::strtoul(digits.c_str(), nullptr, base);
}

std::int64_t AsInt64(std::string_view s, int base) noexcept {
  std::string digits = NumberPrefix(s);
  errno = 0;
  return static_cast<std::int64_t>(std::strtoll(digits.c_str(), nullptr, base));
}

std::string Left(std::string_view s, std::size_t n) { return std::string(s.substr(0, std::min(n, s.size()))); }

std::string Right(std::string_view s, std::size_t n) {
  // A count at or beyond the length returns the whole string.
  if (n >= s.size()) return std::string(s);
  return std::string(s.substr(s.size() - n));
}

std::string Mid(std::string_view s, std::size_t start, std::size_t len) {
  // A start past the end gives an empty string, and substr clips a length that runs past the end.
  if (start >= s.size()) return {};
  return std::string(s.substr(start, len));
}

std::size_t Find(std::string_view s, std::string_view needle, std::size_t offset) noexcept {
  // An offset equal to the length is accepted, so an empty needle is found there.
  if (offset > s.size()) return npos;
  return s.find(needle, offset);
}

std::size_t Find(std::string_view s, char c, std::size_t offset) noexcept {
  // Unlike the string overload, an offset equal to the length returns npos at once.
  if (offset >= s.size()) return npos;
  return s.find(c, offset);
}

std::size_t FindNoCase(std::string_view s, std::string_view needle, std::size_t offset) noexcept {
  // The second test runs only once offset is in range, so s.size() - offset cannot wrap. Each
  // later position is compared in full, so searching "Hello" for "LL" returns 2.
  if (offset > s.size() || needle.size() > s.size() - offset) return npos;
  for (std::size_t i = offset; i + needle.size() <= s.size(); ++i) {
    if (EqualNoCase(s.substr(i, needle.size()), needle)) return i;
  }
  return npos;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) noexcept {
  return s.size() >= prefix.size() && EqualNoCase(s.substr(0, prefix.size()), prefix);
}

std::string TrimLeft(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && IsSpace(s[n - 1])) --n;
  return std::string(s.substr(0, n));
}

std::string Trim(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  std::size_t n = s.size();
  while (n > i && IsSpace(s[n - 1])) --n;
  return std::string(s.substr(i, n - i));
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  // An empty pattern would match at every position without advancing, so the input is returned
  // unchanged.
  if (from.empty()) return std::string(s);
  std::size_t pos = 0;
  for (;;) {
    // Matches are taken left to right without overlap: replacing "aa" by "b" in "aaa" gives "ba".
    std::size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

// Writes four characters, a backslash, 'x' and two lower-case hex digits, so byte 0x1b becomes
// \x1b.
void AppendEscapedByte(std::string &out, unsigned char c) {
  static const char hex[] = "0123456789abcdef";
  out += "\\x";
  out += hex[c >> 4];
  out += hex[c & 0xf];
}

// Printable bytes are copied as they are: 0x20 and up except 0x7f, which covers the bytes of
// multi-byte UTF-8, plus tabs. Every other byte is escaped, so one entry stays on one line. With
// keepOuterLineEnds, line feeds before the first and after the last non-line-feed byte are kept,
// along with a carriage return directly before one of them. So "\nab\r\n" stays as is, while
// "a\nb" becomes a\x0ab. Text made only of line feeds keeps all of them, because find_first_not_of
// returns npos.
std::string EscapedLogLine(std::string_view text, std::size_t limit, bool keepOuterLineEnds) {
  std::string out;
  out.reserve(std::min(text.size(), limit) + 4);
  const std::size_t first = keepOuterLineEnds ? text.find_first_not_of('\n') : 0;
  const std::size_t last = keepOuterLineEnds ? text.find_last_not_of('\n') : text.size();
  const auto outerLineFeed = [&](std::size_t i) {
    return keepOuterLineEnds && i < text.size() && text[i] == '\n' && (i < first || i > last);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The length is checked before each byte, so the output may pass limit by one escape before
    // "..." is added; the reserve leaves room for that ellipsis.
    if (out.size() >= limit) {
      out += "...";
      break;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    const bool kept =
        c >= 0x20 ? c != 0x7f : c == '\t' || outerLineFeed(i) || (c == '\r' && outerLineFeed(i + 1));
    if (kept)
      out += static_cast<char>(c);
    else
      AppendEscapedByte(out, c);
  }
  return out;
}

}  // namespace plat
