// String helpers with the behaviour the system's code was written against:
// splitting that drops or keeps empty pieces, caseless comparison and maps,
// integer reading that never fails, and substring helpers that clip instead
// of throwing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace plat {

inline constexpr std::size_t npos = std::string::npos;

// C-locale white space: blank, tab, newline, vertical tab, form feed, CR.
bool IsSpace(char c) noexcept;

// Splits over any of the separator characters into non-empty pieces: runs of
// separators count as one, leading and trailing separators give nothing, and
// an empty text gives no pieces at all.
std::vector<std::string> Tokenise(std::string_view text, std::string_view separators);

// Splits at every separator character, keeping empty pieces: "a,,b" gives
// "a", "", "b", and an empty text gives one empty piece.
std::vector<std::string> TokeniseKeepEmpty(std::string_view text, std::string_view separators);

// Caseless comparison in the C locale (ASCII letters only).
int CompareNoCase(std::string_view a, std::string_view b) noexcept;
bool EqualNoCase(std::string_view a, std::string_view b) noexcept;
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);

struct NoCaseLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return CompareNoCase(a, b) < 0; }
};
struct NoCaseEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return EqualNoCase(a, b); }
};
struct NoCaseHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept;
};

template <class V>
using NoCaseMap = std::map<std::string, V, NoCaseLess>;
template <class V>
using NoCaseHashMap = std::unordered_map<std::string, V, NoCaseHash, NoCaseEqual>;

// strtol-style reading: leading blanks skipped, an optional sign, digits up to
// the first non-digit; 0 when there are no digits. Out-of-range values clip to
// the type's limits.
long AsInteger(std::string_view s, int base = 10) noexcept;
unsigned long AsUnsigned(std::string_view s, int base = 10) noexcept;
std::int64_t AsInt64(std::string_view s, int base = 10) noexcept;

// Substrings that clip to the text instead of throwing.
std::string Left(std::string_view s, std::size_t n);
std::string Right(std::string_view s, std::size_t n);
std::string Mid(std::string_view s, std::size_t start, std::size_t len = npos);
// Position of needle at or after offset, or npos; an offset past the end gives npos.
std::size_t Find(std::string_view s, std::string_view needle, std::size_t offset = 0) noexcept;
std::size_t Find(std::string_view s, char c, std::size_t offset = 0) noexcept;
std::size_t FindNoCase(std::string_view s, std::string_view needle, std::size_t offset = 0) noexcept;
bool StartsWithNoCase(std::string_view s, std::string_view prefix) noexcept;

// Trimming of C-locale white space.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// Every occurrence of from replaced by to (from must not be empty).
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// Appends a byte as "\xNN" (two lower-case hexadecimal digits): how a byte
// that must not reach a log or a screen as it is gets shown.
void AppendEscapedByte(std::string &out, unsigned char c);

// The text as one line of a log: control characters other than tabs (and
// DEL) shown as \xNN, and cut with "..." once limit characters are out.
// With keepOuterLineEnds, the line feeds before the first and after the last
// other character stay as they are, and so does a carriage return just
// before one of them: a message may open or close with blank lines, never
// break in the middle.
std::string EscapedLogLine(std::string_view text, std::size_t limit, bool keepOuterLineEnds = false);

}  // namespace plat
