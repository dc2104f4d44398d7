// A SIP URI: scheme, user, password, host, port, parameters and headers.
// The parser is lenient: it never fails, every text yields some URI.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "parser/MimeParam.h"

namespace SIPParser {

// The scheme words a "word:digits" text may start with; every other word is
// taken as a host followed by a port.
extern const std::string URISchemeList;

class SIPURI {
 public:
  SIPURI() = default;
  explicit SIPURI(const std::string &text) { Parse(text); }
  SIPURI(const SIPURI &other);
  SIPURI &operator=(const SIPURI &other);
  SIPURI(SIPURI &&other) noexcept;
  SIPURI &operator=(SIPURI &&other) noexcept;
  virtual ~SIPURI() = default;

  // Parses a bare URI, a name-address ("Bob <sip:bob@pbx>;tag=1") or a whole
  // header line ("To: <sip:bob@pbx>"). Parameters and headers are added to
  // those already held; the five texts are replaced unless the text yields
  // nothing at all.
  void Parse(std::string_view text);
  // As Parse, for a text that is a URI and never a header line ("a: b" is
  // not cut at its colon): the URI of a name-address header.
  void ParseBare(std::string_view text);

  // The wire form; nothing at all when user and host are both empty.
  virtual void PrintOn(std::ostream &out) const;
  // full: the PrintOn text; otherwise scheme ":" [user [":" password] "@"]
  // host [":" port], even when user and host are empty.
  std::string AsString(bool full = true) const;
  // Appends the PrintOn text to out.
  void AppendTo(std::string &out) const;
  // Appends scheme ":" [user [":" password] "@"] host [":" port] to out.
  void AppendAddress(std::string &out) const;

  // Caseless lookup; the out value is left untouched when absent.
  bool GetParameter(std::string_view name, std::string &value) const;
  // Adds the parameter, or replaces an existing one only when `overwrite`.
  void SetParameter(std::string_view name, std::string_view value, bool overwrite = true);
  bool RemoveParameter(std::string_view name);
  const MimeParamDict &GetParameters() const { return parameters_; }
  const std::vector<MimeParam> &GetHeaders() const { return headers_; }
  void AddHeader(const MimeParam &header) { headers_.push_back(header); }

  // True when the parameter "user" is "phone" (any case).
  bool IsPhoneUser() const;

  // The address the host resolves to, as text, through the resolver the
  // transport layer installs; without one, a numeric host is its own address
  // and a name gives the empty text.
  std::string GetHostAddress() const;
  using HostResolver = std::function<std::string(const SIPURI &)>;
  static void SetHostResolver(HostResolver resolver);

  const std::string &GetScheme() const { return scheme_; }
  const std::string &GetUser() const { return user_; }
  const std::string &GetPassword() const { return password_; }
  const std::string &GetHost() const { return host_; }
  const std::string &GetPort() const { return port_; }
  void SetScheme(const std::string &s) { scheme_ = s; }
  void SetUser(const std::string &s) { user_ = s; }
  void SetPassword(const std::string &s) { password_ = s; }
  void SetHost(const std::string &s) { host_ = s; }
  void SetPort(const std::string &s) { port_ = s; }

 private:
  // Parse after step 1: whether the text began with a header name, and the
  // rest.
  void ParseParts(bool named, std::string_view value);

  std::string scheme_ = "sip";
  std::string user_;
  std::string password_;
  std::string host_;
  std::string port_;
  MimeParamDict parameters_;           // unique names (caseless), in order of arrival
  std::vector<MimeParam> headers_;     // in text order
};

inline std::ostream &operator<<(std::ostream &out, const SIPURI &uri) {
  uri.PrintOn(out);
  return out;
}

}  // namespace SIPParser
