#include "parser/StartLine.h"

#include <cctype>
#include <sstream>

#include "parser/SIPText.h"
#include "platform/Strings.h"

namespace SIPParser {

namespace {

template <class T>
std::string Printed(const T &obj) {
  std::ostringstream s;
  obj.PrintOn(s);
  return s.str();
}

// A status code: digits only, at most 65535; anything else is 0.
std::uint16_t ReadStatusCode(const std::string &text) {
  if (text.size() > 5 || !HasOnlyDigits(text)) return 0;
  unsigned long v = plat::AsUnsigned(text);
  return v > 65535 ? 0 : static_cast<std::uint16_t>(v);
}

}  // namespace

RequestLine::RequestLine(const std::string &text) : version_() {
  auto parts = plat::Tokenise(text, " ");
  if (parts.size() != 3) {
    unread_ = text;
    return;
  }
  method_ = parts[0];
  uri_ = SIPURI(parts[1]);
  version_ = parts[2];
}

void RequestLine::PrintOn(std::ostream &out) const {
  // What was read is printed back, never dropped for two blanks.
  if (!unread_.empty() && method_.empty() && version_.empty() && uri_.AsString().empty()) {
    out << unread_;
    return;
  }
  out << method_ << ' ' << uri_ << ' ' << version_;
}

std::string RequestLine::AsString() const { return Printed(*this); }

StatusLine::StatusLine(const std::string &text) {
  std::size_t first = text.find(' ');
  if (first == std::string::npos) {
    unread_ = text;
    return;
  }
  std::size_t second = text.find(' ', first + 1);
  version_ = text.substr(0, first);
  if (second == std::string::npos) {
    // "SIP/2.0 200" with the reason (and perhaps its blank) trimmed away.
    code_ = ReadStatusCode(text.substr(first + 1));
    return;
  }
  code_ = ReadStatusCode(text.substr(first + 1, second - first - 1));
  reason_ = plat::Trim(std::string_view(text).substr(second + 1));
}

void StatusLine::SetStatusCode(std::uint16_t code) {
  version_ = "SIP/2.0";
  code_ = code;
  reason_ = SIPParser::GetReasonPhrase(code);
}

void StatusLine::PrintOn(std::ostream &out) const {
  if (!unread_.empty() && version_.empty() && code_ == 0 && reason_.empty()) {
    out << unread_;
    return;
  }
  out << version_ << ' ' << code_ << ' ' << reason_;
}

std::string StatusLine::AsString() const { return Printed(*this); }

StartLine::StartLine(const std::string &text) {
  std::size_t blank = text.find(' ');
  std::string first = plat::Trim(std::string_view(text).substr(0, blank == std::string::npos ? text.size() : blank));
  if (plat::EqualNoCase(first, "SIP/2.0")) {
    status_ = std::make_unique<StatusLine>(text);
    kind_ = Status;
  } else {
    request_ = std::make_unique<RequestLine>(text);
    kind_ = Request;
  }
}

StartLine &StartLine::operator=(const StartLine &other) {
  if (this == &other) return *this;
  request_.reset(other.request_ ? other.request_->Clone() : nullptr);
  status_.reset(other.status_ ? other.status_->Clone() : nullptr);
  kind_ = other.kind_;
  return *this;
}

void StartLine::PrintOn(std::ostream &out) const {
  if (request_)
    request_->PrintOn(out);
  else if (status_)
    status_->PrintOn(out);
}

std::string StartLine::AsString() const { return Printed(*this); }

}  // namespace SIPParser
