/*
 * Text helpers for SIP parsing. SplitLogicalLines turns raw header text into trimmed logical
 * lines, joining folded continuation lines, and can stop at the empty line that ends the header
 * section while reporting where the body begins. NormalizeMessageText rebuilds a message so its
 * header lines end in CRLF, ends them with one empty line, and keeps the body only when it is
 * framed or holds more than blanks. The other functions are independent lookups and string
 * predicates: reason phrases by status code, a hex form of a 16-byte digest, quoting, and markup
 * stripping.
 */
#include "parser/SIPText.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "LineSplit.h"
#include "TextView.h"
#include "platform/Strings.h"

namespace SIPParser {

namespace detail {

namespace {

// Line ends follow the first one met: CRLF, or else any single CR or LF.
enum class LineEnds { Unknown, CrLf, Single };

}  // namespace

// The first terminator seen fixes the mode. In CRLF mode a lone CR or LF does not end a line:
// "A\r\nB\nC\r\n" gives the physical lines "A" and "B\nC". Without stopAtEmpty, an empty line is
// pushed as "" once the next line starts.
LineSplitResult SplitLogicalLines(const std::string &text, std::vector<std::string> &lines,
                                  bool stopAtEmpty, bool takeUnterminated) {
  LineSplitResult result;
  LineEnds mode = LineEnds::Unknown;
  std::size_t pos = 0;
  const std::size_t n = text.size();
  bool started = false;
  std::string current;

  auto finish = [&]() {
    if (started) lines.push_back(plat::Trim(current));
    current.clear();
  };

  while (pos < n) {
    // Find the end of this physical line.
    std::size_t end = pos;
    std::size_t next = n;
    bool terminated = false;
    while (end < n) {
      char c = text[end];
      if (c == '\r' || c == '\n') {
        if (mode == LineEnds::Unknown)
          mode = (c == '\r' && end + 1 < n && text[end + 1] == '\n') ? LineEnds::CrLf : LineEnds::Single;
        if (mode == LineEnds::CrLf) {
          if (c == '\r' && end + 1 < n && text[end + 1] == '\n') {
            next = end + 2;
            terminated = true;
            break;
          }
        } else {
          next = end + 1;
          terminated = true;
          break;
        }
      }
      ++end;
    }
    // An unterminated last line is dropped unless takeUnterminated is set, but the logical line
    // already under way is still pushed by the final finish.
    if (!terminated && !takeUnterminated) break;

    std::string_view raw(text.data() + pos, end - pos);
    pos = next;
    // The test runs on the raw text, because trimming would erase the leading blank that marks a
    // fold.
    bool leadingSpace = !raw.empty() && plat::IsSpace(raw.front());
    std::string trimmed = plat::Trim(raw);

    if (!started) {
      if (trimmed.empty()) continue;  // empty lines before the first line are skipped
      started = true;
      current = std::move(trimmed);
      result.tookLine = true;
      continue;
    }
    if (detail::IsBlankLine(raw)) continue;  // continues the line above, adding nothing
    if (leadingSpace && !trimmed.empty()) {
      // A fold: RFC 3261 treats it as a single blank.
      if (!current.empty()) current += ' ';
      current += trimmed;
      continue;
    }
    finish();
    if (trimmed.empty() && stopAtEmpty) {
      started = false;
      // pos already points past the empty line, so bodyOffset is the first byte of the body.
      result.bodyOffset = pos;
      return result;
    }
    current = std::move(trimmed);
  }
  finish();
  return result;
}

}  // namespace detail

namespace {

// True for a Content-Length line, by its full or its compact name.
bool IsContentLengthLine(std::string_view line) {
  // Only the part before the first colon counts, with trailing blanks trimmed: "l : 5" and
  // "Content-Length: 5" both match. Leading blanks are not trimmed, so the caller's check on the
  // first character keeps folded lines out.
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = detail::TrimRightView(line.substr(0, colon));
  return plat::EqualNoCase(name, "content-length") || plat::EqualNoCase(name, "l");
}

}  // namespace

std::string NormalizeMessageText(const std::string &text) {
  std::size_t pos = 0;
  const std::size_t n = text.size();
  while (pos < n && detail::IsBlank(text[pos])) ++pos;

  std::string out;
  out.reserve(n - pos + 4);
  bool separator = false;
  bool framed = false;  // a Content-Length line counts the body
  while (pos < n) {
    std::size_t lf = text.find('\n', pos);
    std::size_t end = (lf == std::string::npos) ? n : lf;
    std::string_view line(text.data() + pos, end - pos);
    pos = (lf == std::string::npos) ? n : lf + 1;
    std::string_view kept = detail::TrimRightView(line);
    if (kept.empty()) {
      // Only an empty line ends the header section; a line of blanks
      // continues the line above and adds nothing to it.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (detail::IsBlankLine(line)) continue;
      separator = true;
      break;
    }
    if (!detail::IsBlank(kept.front()) && IsContentLengthLine(kept)) framed = true;
    out += kept;
    out += "\r\n";
  }
  // This empty line ends the header section even when the input had no separator.
  out += "\r\n";
  if (separator && pos < n) {
    bool onlySpace = std::all_of(text.begin() + static_cast<std::ptrdiff_t>(pos), text.end(),
                                 [](char c) { return detail::IsBlank(c); });
    // A body of blanks is kept only when a Content-Length line framed it. For example, "  " after
    // "L: 0" survives, but with no such line it is dropped.
    if (framed || !onlySpace) out.append(text, pos, std::string::npos);
  }
  return out;
}

bool UnfoldHeaderLines(const std::string &text, std::vector<std::string> &lines) {
  // Does not stop at an empty line and drops an unterminated last line. The result tells whether
  // any non-empty line was found.
  return detail::SplitLogicalLines(text, lines, false, false).tookLine;
}

std::string GetReasonPhrase(std::uint16_t code) {
  // lower_bound needs the entries sorted by code, and the declared size must equal the entry
  // count. Otherwise the spare value-initialised slots at the end would break the order.
  static const std::array<std::pair<std::uint16_t, const char *>, 52> table{{
      {100, "Trying"},
      {180, "Ringing"},
      {181, "Call Is Being Forwarded"},
      {182, "Queued"},
      {183, "Session Progress"},
      {200, "OK"},
      {202, "Accepted"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Moved Temporarily"},
      {305, "Use Proxy"},
      {380, "Alternative Service"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Conditional Request Failed"},
      {413, "Request Entity Too Large"},
      {414, "Request-URI Too Large"},
      {415, "Unsupported Media Type"},
      {416, "Unsupported Uri Scheme"},
      {420, "Bad Extension"},
      {422, "Session Interval Too Small"},
      {423, "Interval Too Short"},
      {480, "Temporarily not available"},
      {481, "Call Leg/Transaction Does Not Exist"},
      {482, "Loop Detected"},
      {483, "Too Many Hops"},
      {484, "Address Incomplete"},
      {485, "Ambiguous"},
      {486, "Busy Here"},
      {487, "Request Cancelled"},
      {488, "Not Acceptable Here"},
      {489, "Bad Event"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Time-out"},
      {505, "SIP Version not supported"},
      {600, "Busy Everywhere"},
      {603, "Decline"},
      {604, "Does not exist anywhere"},
      {606, "Not Acceptable"},
  }};
  auto it = std::lower_bound(table.begin(), table.end(), code,
                             [](const auto &entry, std::uint16_t c) { return entry.first < c; });
  if (it != table.end() && it->first == code) return it->second;
  return "Reason Unknown";
}

std::string DigestToHex(const unsigned char *digest) {
  static const char hex[] = "0123456789abcdef";
  // Expects 16 bytes and gives 32 lowercase hex digits, so a byte of 0xA3 becomes "a3". A null
  // pointer gives 32 '0' characters.
  std::string out(32, '0');
  if (digest == nullptr) return out;
  for (int i = 0; i < 16; ++i) {
    out[static_cast<std::size_t>(2 * i)] = hex[digest[i] >> 4];
    out[static_cast<std::size_t>(2 * i + 1)] = hex[digest[i] & 0x0f];
  }
  return out;
}

std::string QuoteString(const std::string &text) { return "\"" + text + "\""; }

// True for an empty string.
bool HasNoLetters(const std::string &text) {
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
}

// False for an empty string. The unsigned char cast keeps std::isdigit defined for bytes above
// 0x7F.
bool HasOnlyDigits(const std::string &text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// Brackets do not nest: "a<b<c>d>e" gives "ade", because the first '>' ends the skipping. An
// unmatched '<' drops the rest of the text, and CR and LF are dropped everywhere.
std::string StripMarkup(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  bool inside = false;
  for (char c : text) {
    if (c == '<') {
      inside = true;
    } else if (c == '>') {
      inside = false;
    } else if (c == '\r' || c == '\n') {
      // never copied
    } else if (!inside) {
      out += c;
    }
  }
  return plat::Trim(out);
}

}  // namespace SIPParser
