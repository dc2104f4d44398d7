// The first line of a SIP message: a request line (method, request-URI,
// version) or a status line (version, status code, reason phrase).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "parser/SIPURI.h"

namespace SIPParser {

// The protocol version of every start line this stack writes.
inline constexpr const char *SIPVersion = "SIP/2.0";

class RequestLine {
 public:
  // Empty method and URI, version "SIP/2.0".
  RequestLine() = default;
  // Reads "METHOD URI VERSION"; any other number of blank-separated parts
  // leaves all three empty, and the line keeps the text to print it back.
  explicit RequestLine(const std::string &text) : version_() { Read(text); }
  RequestLine(const RequestLine &) = default;
  RequestLine &operator=(const RequestLine &) = default;
  RequestLine(RequestLine &&) noexcept = default;
  RequestLine &operator=(RequestLine &&) noexcept = default;
  virtual ~RequestLine() = default;
  // What the constructor from a text does, on a line built empty.
  void Read(std::string_view text);

  void SetRequestURI(const std::string &text) { uri_ = SIPURI(text); }
  void SetRequestURI(const SIPURI &uri) { uri_ = uri; }
  const SIPURI &GetRequestURI() const { return uri_; }
  SIPURI &GetRequestURI() { return uri_; }
  const std::string &GetMethod() const { return method_; }
  void SetMethod(const std::string &method) { method_ = method; }
  const std::string &GetVersion() const { return version_; }
  void SetVersion(const std::string &version) { version_ = version; }

  // method " " URI " " version; a line that could not be read, while its
  // three parts are still empty, prints as the text it was read from.
  virtual void PrintOn(std::ostream &out) const;
  std::string AsString() const;
  // Appends the PrintOn text to out.
  virtual void AppendTo(std::string &out) const;
  virtual RequestLine *Clone() const { return new RequestLine(*this); }

 private:
  std::string method_;
  SIPURI uri_;
  std::string version_ = SIPVersion;
  std::string unread_;
};

class StatusLine {
 public:
  StatusLine() = default;
  // Version "SIP/2.0", the code and its reason phrase.
  explicit StatusLine(std::uint16_t code) { SetStatusCode(code); }
  // Reads "VERSION CODE [REASON]". A code that is not a number, or does not
  // fit in 16 bits, reads as 0; an empty reason is allowed. A text without a
  // blank is no status line: the parts stay empty and the line keeps the
  // text to print it back.
  explicit StatusLine(const std::string &text) { Read(text); }
  StatusLine(const StatusLine &) = default;
  StatusLine &operator=(const StatusLine &) = default;
  StatusLine(StatusLine &&) noexcept = default;
  StatusLine &operator=(StatusLine &&) noexcept = default;
  virtual ~StatusLine() = default;
  // What the constructor from a text does, on a line built empty.
  void Read(std::string_view text);

  // Version "SIP/2.0", the code, and the code's reason phrase.
  void SetStatusCode(std::uint16_t code);
  std::uint16_t GetStatusCode() const { return code_; }
  const std::string &GetReasonPhrase() const { return reason_; }
  void SetReasonPhrase(const std::string &reason) { reason_ = reason; }
  const std::string &GetVersion() const { return version_; }
  void SetVersion(const std::string &version) { version_ = version; }

  // version " " code " " reason; a line that could not be read, while its
  // parts are still empty, prints as the text it was read from.
  virtual void PrintOn(std::ostream &out) const;
  std::string AsString() const;
  // Appends the PrintOn text to out.
  virtual void AppendTo(std::string &out) const;
  virtual StatusLine *Clone() const { return new StatusLine(*this); }

 private:
  std::string version_;
  std::uint16_t code_ = 0;
  std::string reason_;
  std::string unread_;
};

class StartLine {
 public:
  enum Kind { None = -1, Status = 0, Request = 1 };

  StartLine() = default;
  // A first word of "SIP/2.0" (any case) makes a status line; anything else
  // is read as a request line, even when that reading leaves it empty.
  explicit StartLine(const std::string &text) { Read(text); }
  explicit StartLine(const StatusLine &line) : status_(line), kind_(Status) {}
  explicit StartLine(const RequestLine &line) : request_(line), kind_(Request) {}
  StartLine(const StartLine &other) = default;
  StartLine &operator=(const StartLine &other) = default;
  StartLine(StartLine &&other) noexcept = default;
  StartLine &operator=(StartLine &&other) noexcept = default;
  virtual ~StartLine() = default;
  // What the constructor from a text does, on a line built empty.
  void Read(std::string_view text);

  Kind GetKind() const { return kind_; }
  bool IsRequest() const { return kind_ == Request; }
  bool IsStatus() const { return kind_ == Status; }
  const RequestLine *GetRequestLine() const { return request_ ? &*request_ : nullptr; }
  RequestLine *GetRequestLine() { return request_ ? &*request_ : nullptr; }
  const StatusLine *GetStatusLine() const { return status_ ? &*status_ : nullptr; }
  StatusLine *GetStatusLine() { return status_ ? &*status_ : nullptr; }

  virtual void PrintOn(std::ostream &out) const;
  std::string AsString() const;
  // Appends the PrintOn text to out.
  virtual void AppendTo(std::string &out) const;
  virtual StartLine *Clone() const { return new StartLine(*this); }

 private:
  std::optional<RequestLine> request_;
  std::optional<StatusLine> status_;
  Kind kind_ = None;
};

inline std::ostream &operator<<(std::ostream &out, const RequestLine &l) {
  l.PrintOn(out);
  return out;
}
inline std::ostream &operator<<(std::ostream &out, const StatusLine &l) {
  l.PrintOn(out);
  return out;
}
inline std::ostream &operator<<(std::ostream &out, const StartLine &l) {
  l.PrintOn(out);
  return out;
}

}  // namespace SIPParser
