// Text helpers shared by the SIP message model and its users: cleaning of a
// received datagram, splitting message text into logical header lines,
// reason phrases, and a few small string functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace SIPParser {

// Cleans the text of one received datagram before it is read: leading white
// space goes, every header line ends in CRLF with its trailing white space
// removed (leading white space stays, so folded lines remain folds), a line
// of only spaces and tabs goes (it continues the line above and adds
// nothing; only an empty line ends the header section), and the header
// section ends in exactly one empty line. The body after that empty line is
// kept byte for byte; a body made only of white space is dropped unless a
// Content-Length line counts it.
std::string NormalizeMessageText(const std::string &text);

// Splits message text into logical lines and appends them to `lines` (which
// is not cleared). Lines end at CRLF, or, in a text without any CRLF, at a
// single CR or LF; text after the last line end is ignored. Empty lines
// before the first non-empty line are skipped. A continuation line (one that
// starts with white space) is joined to the line before it with a single
// blank, as RFC 3261 allows for folded headers; a line of only spaces and
// tabs continues the line before it and adds nothing. Returns true when at least
// one line was appended.
bool UnfoldHeaderLines(const std::string &text, std::vector<std::string> &lines);

// The reason phrase of a status code; "Reason Unknown" for codes not in the
// table.
std::string GetReasonPhrase(std::uint16_t code);

// 32 lower-case hexadecimal digits for a 16-byte digest.
std::string DigestToHex(const unsigned char *digest);

// The text between two double quotes, unchanged.
std::string QuoteString(const std::string &text);

// True when no character of the text is a letter (true for an empty text).
bool HasNoLetters(const std::string &text);

// True when the text is one or more decimal digits and nothing else.
bool HasOnlyDigits(const std::string &text);

// The plain text of a marked-up text: everything between '<' and '>' goes,
// as do both brackets and every CR and LF; the result is trimmed.
std::string StripMarkup(const std::string &text);

}  // namespace SIPParser
