/*
 * Reads and prints the first line of a SIP message: RequestLine splits method, URI and version at
 * blanks, StatusLine splits version, numeric code and reason, and StartLine picks one by whether
 * the first word is the SIP version. A line that does not split is kept whole in unread_ and
 * printed back unchanged while nothing else was read. PrintOn and AsString both go through
 * AppendTo.
 */
#include "parser/StartLine.h"

#include "TextView.h"
#include "parser/SIPText.h"
#include "platform/Strings.h"

namespace SIPParser {

namespace {

// A status code: digits only, at most 65535; anything else is 0.
std::uint16_t ReadStatusCode(std::string_view text) {
  // The size test runs before the loop, so v cannot overflow; "70000" passes it but exceeds 65535
  // and gives 0, and empty text fails AllDigits and gives 0.
  if (text.size() > 5 || !detail::AllDigits(text)) return 0;
  unsigned long v = 0;
  for (char c : text) v = v * 10 + static_cast<unsigned long>(c - '0');
  return v > 65535 ? 0 : static_cast<std::uint16_t>(v);
}

void AppendNumber(std::string &out, unsigned n) {
  char digits[12];
  char *end = digits + sizeof digits;
  char *p = end;
  // The do-while writes at least one digit, so 0 prints as "0"; twelve places hold the ten digits
  // of any 32-bit unsigned.
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  out.append(p, static_cast<std::size_t>(end - p));
}

}  // namespace

void RequestLine::Read(std::string_view text) {
  std::string_view parts[3];
  // FirstTokens counts every piece and runs of blanks give no empty ones: "INVITE sip:a@b SIP/2.0"
  // gives three, while a URI holding a blank gives more and the line goes to unread_ with the
  // other fields left as they were.
  if (detail::FirstTokens(text, " ", parts, 3) != 3) {
    unread_.assign(text);
    return;
  }
  method_.assign(parts[0]);
  // Parse appends parameters and headers, so a fresh URI keeps those of an earlier read out.
  uri_ = SIPURI();
  uri_.Parse(parts[1]);
  version_.assign(parts[2]);
}

void RequestLine::PrintOn(std::ostream &out) const { out << AsString(); }

void RequestLine::AppendTo(std::string &out) const {
  // What was read is printed back, never dropped for two blanks.
  if (!unread_.empty() && method_.empty() && version_.empty() && uri_.GetUser().empty() && uri_.GetHost().empty()) {
    out += unread_;
    return;
  }
  out += method_;
  out += ' ';
  uri_.AppendTo(out);
  out += ' ';
  out += version_;
}

std::string RequestLine::AsString() const {
  std::string out;
  AppendTo(out);
  return out;
}

void StatusLine::Read(std::string_view text) {
  std::size_t first = text.find(' ');
  if (first == std::string_view::npos) {
    unread_.assign(text);
    return;
  }
  std::size_t second = text.find(' ', first + 1);
  version_.assign(text.substr(0, first));
  if (second == std::string_view::npos) {
    // "SIP/2.0 200" with the reason (and perhaps its blank) trimmed away.
    code_ = ReadStatusCode(text.substr(first + 1));
    return;
  }
  code_ = ReadStatusCode(text.substr(first + 1, second - first - 1));
  // The reason keeps its inner blanks: "SIP/2.0 404 Not Found" gives "Not Found".
  reason_.assign(detail::TrimView(text.substr(second + 1)));
}

void StatusLine::SetStatusCode(std::uint16_t code) {
  // Overwrites whatever Read stored: version becomes SIPVersion and the reason comes from the
  // phrase for the code.
  version_ = SIPVersion;
  code_ = code;
  reason_ = SIPParser::GetReasonPhrase(code);
}

void StatusLine::PrintOn(std::ostream &out) const { out << AsString(); }

void StatusLine::AppendTo(std::string &out) const {
  if (!unread_.empty() && version_.empty() && code_ == 0 && reason_.empty()) {
    out += unread_;
    return;
  }
  out += version_;
  out += ' ';
  AppendNumber(out, code_);
  out += ' ';
  out += reason_;
}

std::string StatusLine::AsString() const {
  std::string out;
  AppendTo(out);
  return out;
}

void StartLine::Read(std::string_view text) {
  std::size_t blank = text.find(' ');
  std::string_view first = detail::TrimView(text.substr(0, blank == std::string_view::npos ? text.size() : blank));
  // The comparison ignores case, so "sip/2.0 200 OK" reads as a status line.
  if (plat::EqualNoCase(first, SIPVersion)) {
    status_.emplace();
    status_->Read(text);
    kind_ = Status;
  } else {
    request_.emplace();
    // Whatever version a new RequestLine holds is cleared, so a line that fails to split leaves
    // version_ empty and AppendTo prints unread_ back.
    request_->SetVersion(std::string());
    request_->Read(text);
    kind_ = Request;
  }
}

void StartLine::PrintOn(std::ostream &out) const { out << AsString(); }

void StartLine::AppendTo(std::string &out) const {
  // Prints nothing when neither line has been read.
  if (request_)
    request_->AppendTo(out);
  else if (status_)
    status_->AppendTo(out);
}

std::string StartLine::AsString() const {
  std::string out;
  AppendTo(out);
  return out;
}

}  // namespace SIPParser
