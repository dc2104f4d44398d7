// Views over text for the readers of the message model: trimming, splitting
// and small tests that allocate nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace SIPParser::detail {

// C-locale white space, as plat::IsSpace.
constexpr bool IsBlank(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr std::string_view TrimLeftView(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  return s.substr(i);
}

constexpr std::string_view TrimRightView(std::string_view s) noexcept {
  std::size_t n = s.size();
  while (n > 0 && IsBlank(s[n - 1])) --n;
  return s.substr(0, n);
}

constexpr std::string_view TrimView(std::string_view s) noexcept { return TrimRightView(TrimLeftView(s)); }

// A line of spaces and tabs only (not an empty one): it continues the
// header line above it (RFC 3261 LWS), where only an empty line ends the
// header section.
constexpr bool IsBlankLine(std::string_view line) noexcept {
  if (line.empty()) return false;
  for (char c : line)
    if (c != ' ' && c != '\t') return false;
  return true;
}

constexpr bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// One or more decimal digits and nothing else.
constexpr bool AllDigits(std::string_view s) noexcept {
  if (s.empty()) return false;
  for (char c : s)
    if (!IsDigit(c)) return false;
  return true;
}

// True for the characters of an RFC 3261 token.
constexpr bool IsTokenCharSlow(char c) noexcept {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '-': case '.': case '!': case '%': case '*': case '_': case '+': case '`': case '\'': case '~':
      return true;
    default:
      return false;
  }
}

struct TokenTable {
  bool token[256] = {};
  constexpr TokenTable() {
    for (int c = 0; c < 256; ++c) token[c] = IsTokenCharSlow(static_cast<char>(c));
  }
};
inline constexpr TokenTable kTokenTable{};

constexpr bool IsTokenByte(char c) noexcept { return kTokenTable.token[static_cast<unsigned char>(c)]; }

constexpr char LowerChar(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True when c is one of the characters of the (short) set.
constexpr bool IsOneOf(char c, std::string_view set) noexcept {
  for (char s : set)
    if (s == c) return true;
  return false;
}

// Calls f(piece) for every maximal run of characters that are not
// separators (as plat::Tokenise, without building the pieces).
template <class F>
void ForEachToken(std::string_view text, std::string_view separators, F &&f) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    while (i < n && IsOneOf(text[i], separators)) ++i;
    if (i == n) break;
    std::size_t end = i + 1;
    while (end < n && !IsOneOf(text[end], separators)) ++end;
    f(text.substr(i, end - i));
    i = end;
  }
}

// The number of pieces plat::Tokenise would give.
inline std::size_t CountTokens(std::string_view text, std::string_view separators) {
  std::size_t n = 0;
  ForEachToken(text, separators, [&n](std::string_view) { ++n; });
  return n;
}

// The first `max` pieces plat::Tokenise would give, into `out`; returns the
// total number of pieces.
inline std::size_t FirstTokens(std::string_view text, std::string_view separators, std::string_view *out,
                               std::size_t max) {
  std::size_t n = 0;
  ForEachToken(text, separators, [&](std::string_view piece) {
    if (n < max) out[n] = piece;
    ++n;
  });
  return n;
}

// The characters ScanOutsideQuotes acts on besides the separator.
struct ScanMarkTable {
  bool mark[256] = {};
  constexpr ScanMarkTable() {
    for (char c : {'"', '\\', '<', '>'}) mark[static_cast<unsigned char>(c)] = true;
  }
};
inline constexpr ScanMarkTable kScanMarks{};

// Walks the text as the list and parameter readers do and calls
// atSeparator(position) for every separator character that stands outside
// double quotes (with backslash escapes) and, with `angles`, angle brackets.
// Returns where the quote or bracket still open at the end began, or npos
// when the text closes all it opens.
template <class F>
std::size_t ScanOutsideQuotes(std::string_view text, char separator, bool angles, F &&atSeparator) {
  bool quoted = false;
  int depth = 0;
  std::size_t guard = 0;  // where the quote or bracket open now began
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Any other character changes nothing, in or out of quotes.
    if (c != separator && !kScanMarks.mark[static_cast<unsigned char>(c)]) continue;
    if (quoted) {
      if (c == '\\' && i + 1 < text.size())
        ++i;
      else if (c == '"')
        quoted = false;
      continue;
    }
    if (c == '"') {
      if (depth == 0) guard = i;
      quoted = true;
    } else if (c == '<' && angles) {
      if (depth == 0) guard = i;
      ++depth;
    } else if (c == '>' && depth > 0) {
      --depth;
    } else if (depth == 0 && c == separator) {
      atSeparator(i);
    }
  }
  return quoted || depth > 0 ? guard : std::string_view::npos;
}

// Calls f(piece) for every non-empty piece of the text between separator
// characters that stand outside double quotes (with backslash escapes) and,
// with `angles`, angle brackets, as SplitOutsideQuotes gives them. A quote
// or '<' that is never closed guards nothing: every separator after it
// counts (otherwise whatever follows it, a parameter added later included,
// would become part of its piece).
template <class F>
void ForEachOutsideQuotes(std::string_view text, char separator, F &&f, bool angles = true) {
  std::size_t start = 0;
  auto cut = [&](std::size_t at) {
    if (at > start) f(text.substr(start, at - start));
    start = at + 1;
  };
  if (text.find('"') == std::string_view::npos && (!angles || text.find('<') == std::string_view::npos)) {
    // Nothing quoted and no brackets: every separator counts.
    for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) cut(at);
  } else {
    // Every separator the scan finds stands before what is left open.
    std::size_t open = ScanOutsideQuotes(text, separator, angles, cut);
    if (open != std::string_view::npos)
      for (std::size_t at = text.find(separator, open); at != std::string_view::npos; at = text.find(separator, start))
        cut(at);
  }
  if (text.size() > start) f(text.substr(start));
}

// Splits "name=value" as MimeParam::Parse does when the text holds no line
// break (name and value trimmed; without "=", or with nothing before it, an
// empty name and the whole text as value); false, with nothing set, when
// the text holds one.
inline bool SplitParamView(std::string_view text, std::string_view &name, std::string_view &value) {
  if (text.find("\r\n") != std::string_view::npos) return false;
  std::size_t eq = text.find('=');
  name = eq == std::string_view::npos ? std::string_view() : TrimView(text.substr(0, eq));
  value = name.empty() ? text : TrimView(text.substr(eq + 1));
  return true;
}

}  // namespace SIPParser::detail
