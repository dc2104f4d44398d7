#include "parser/SIPURI.h"

#include <arpa/inet.h>

#include <algorithm>
#include <mutex>
#include <sstream>

#include "HeaderNamesInternal.h"
#include "parser/SIPText.h"
#include "platform/Strings.h"

namespace SIPParser {

const std::string URISchemeList = "callto enum file ftp http https ip mailto nfs pop3 rtbe sip sips smtp tcp tls udp ";

namespace {

bool IsSchemeWord(const std::string &word) {
  std::string w = plat::ToLower(plat::Trim(word));
  if (w.empty()) return false;
  for (const auto &s : plat::Tokenise(URISchemeList, " "))
    if (s == w) return true;
  return false;
}

// A port: one to five digits, at most 65535.
bool IsPortNumber(const std::string &text) {
  return !text.empty() && text.size() <= 5 && HasOnlyDigits(text) && plat::AsUnsigned(text) <= 65535;
}

// True when the '[' at lb opens the host: it starts the text or follows the
// scheme's colon ("[::1]:5060", "sip:[::1]").
bool IsIPv6Start(const std::string &text, std::size_t lb) {
  std::string prefix = plat::Trim(std::string_view(text).substr(0, lb));
  return prefix.empty() || prefix.back() == ':';
}

// The text after the colon that ends the first piece holding more than
// blanks; empty when there is none.
std::string AfterFirstPiece(const std::string &text) {
  std::size_t pos = 0;
  for (std::size_t colon = text.find(':'); colon != std::string::npos; colon = text.find(':', pos)) {
    if (!plat::Trim(std::string_view(text).substr(pos, colon - pos)).empty()) return text.substr(colon + 1);
    pos = colon + 1;
  }
  return std::string();
}

// The ":"-separated pieces of a text, trimmed; pieces of blanks alone are no
// pieces (they would not survive being printed and read again).
std::vector<std::string> NonBlankPieces(const std::string &text) {
  auto pieces = plat::Tokenise(text, ":");
  for (auto &piece : pieces) piece = plat::Trim(piece);
  pieces.erase(std::remove(pieces.begin(), pieces.end(), std::string()), pieces.end());
  return pieces;
}

// "host:port", or "[v6]:port"; a text that is neither stays whole as host.
void SplitHostPort(const std::string &text, std::string &host, std::string &port) {
  host = text;
  port.clear();
  if (!text.empty() && text.front() == '[') {
    std::size_t rb = text.find(']');
    if (rb != std::string::npos) {
      std::string rest = text.substr(rb + 1);
      if (rest.empty()) {
        host = text;
      } else if (rest.front() == ':' && rest.size() > 1) {
        host = text.substr(0, rb + 1);
        port = rest.substr(1);
      }
      return;
    }
  }
  auto pieces = NonBlankPieces(text);
  if (pieces.size() == 2) {
    host = pieces[0];
    port = pieces[1];
  } else if (pieces.size() == 1) {
    host = pieces[0];  // "host:" has no port
  } else if (pieces.empty()) {
    host.clear();  // colons and blanks alone are no host
  }
}

std::mutex &ResolverLock() {
  static std::mutex m;
  return m;
}
SIPURI::HostResolver &Resolver() {
  static SIPURI::HostResolver r;
  return r;
}

}  // namespace

SIPURI::SIPURI(const SIPURI &other) = default;
SIPURI &SIPURI::operator=(const SIPURI &other) = default;

void SIPURI::Parse(const std::string &text) {
  // 1. The text may be a whole header line.
  std::string name;
  std::string value;
  detail::SplitHeaderLine(text, name, value, false);
  ParseParts(name, value);
}

void SIPURI::ParseBare(const std::string &text) { ParseParts(std::string(), text); }

void SIPURI::ParseParts(const std::string &name, const std::string &value) {

  // 2. The URI text.
  std::string u;
  std::size_t lt = value.find('<');
  std::size_t gt = value.find('>');
  if (lt != std::string::npos && gt != std::string::npos) {
    u = gt > lt ? plat::Trim(std::string_view(value).substr(lt + 1, gt - lt - 1)) : std::string();
  } else if (name.empty()) {
    u = plat::Trim(value);
  } else {
    auto pieces = plat::Tokenise(value, ";");
    u = plat::Trim(pieces.size() >= 2 ? pieces[0] : value);
  }

  // 3. Headers after '?' in the host part.
  auto hostPartStart = [&u]() {
    std::size_t at = u.rfind('@');
    return at == std::string::npos ? std::size_t{0} : at + 1;
  };
  {
    std::size_t start = hostPartStart();
    std::size_t q = u.find('?', start);
    if (q != std::string::npos) {
      std::string headerText = u.substr(q + 1);
      u.erase(q);
      for (const auto &piece : plat::Tokenise(headerText, "&")) {
        MimeParam p(piece);
        if (!p.GetName().empty()) headers_.push_back(p);
      }
    }
  }

  // 4. Parameters after ';' in the host part; the user part keeps its own.
  {
    // Everything after the first ';' of the host part, even one right at its
    // start, is parameters.
    std::size_t start = hostPartStart();
    std::size_t semi = u.find(';', start);
    if (semi != std::string::npos) {
      for (const auto &piece : plat::Tokenise(std::string_view(u).substr(semi + 1), ";")) {
        MimeParam p(piece);
        if (p.GetName().empty()) {
          // A parameter without a value ("lr", "ob") is kept as a bare name,
          // so the URI prints back as it came.
          std::string flag = plat::Trim(p.GetValue());
          if (!flag.empty()) SetParameter(flag, std::string(), true);
          continue;
        }
        SetParameter(p.GetName(), p.GetValue(), true);
      }
      u.erase(semi);
    }
  }

  // 5. Scheme, user, password, host and port.
  std::string scheme, user, password, host, port;
  std::size_t at = u.rfind('@');
  if (at != std::string::npos) {
    auto pieces = plat::Tokenise(std::string_view(u).substr(0, at), ":");
    if (pieces.size() == 1) {
      scheme = "sip";
      user = pieces[0];
    } else if (pieces.size() == 2) {
      scheme = pieces[0];
      user = pieces[1];
    } else if (pieces.size() >= 3) {
      scheme = pieces[0];
      user = pieces[1];
      password = pieces[2];
    }
    SplitHostPort(u.substr(at + 1), host, port);
  } else if (std::size_t lb = u.find('['); lb != std::string::npos && IsIPv6Start(u, lb)) {
    std::string prefix = plat::Trim(std::string_view(u).substr(0, lb));
    if (!prefix.empty() && prefix.back() == ':') prefix.pop_back();
    scheme = prefix.empty() ? std::string("sip") : prefix;
    SplitHostPort(u.substr(lb), host, port);
  } else {
    auto pieces = NonBlankPieces(u);
    if (pieces.empty()) return;
    if (pieces.size() == 1) {
      scheme = "sip";
      host = pieces[0];
    } else if (IsSchemeWord(pieces[0])) {
      // Host and port as after an "@", so that a URI without a user reads
      // the same way it prints.
      scheme = pieces[0];
      SplitHostPort(plat::Trim(AfterFirstPiece(u)), host, port);
    } else if (pieces.size() == 2 && IsPortNumber(pieces[1])) {
      // "host:port" without a scheme.
      scheme = "sip";
      host = pieces[0];
      port = pieces[1];
    } else {
      // A scheme this model does not know ("isbn:2983792873", "urn:a:b"):
      // its text after the colon is kept whole.
      scheme = pieces[0];
      host = AfterFirstPiece(u);
    }
  }
  // "ftp://bob@pbx" has the user "bob": a user loses the slashes it begins
  // with (all of them, so that what prints reads the same again).
  user = plat::Trim(user);
  while (user.compare(0, 2, "//") == 0) {
    std::size_t first = user.find_first_not_of('/');
    user = first == std::string::npos ? std::string() : plat::Trim(user.substr(first));
  }

  // 6. Blanks around a part are no part of it (they would not survive
  // being printed and read again).
  scheme_ = plat::Trim(scheme);
  if (scheme_.empty()) scheme_ = "sip";  // "@host" has no scheme: it prints as a SIP URI
  user_ = plat::Trim(user);
  password_ = plat::Trim(password);
  host_ = plat::Trim(host);
  port_ = plat::Trim(port);
  // A scheme that holds an "@" while the user is empty ("a@b: @host" read at
  // its last "@") prints as "a@b:host", whose last "@" is another one: the
  // URI is read again from what it prints, so that it is what it prints.
  // (Each reading leaves fewer "@" in the scheme.)
  if (user_.empty() && scheme_.find('@') != std::string::npos) ParseBare(AsString(false));
}

void SIPURI::PrintOn(std::ostream &out) const {
  if (user_.empty() && host_.empty()) return;
  out << AsString(false);
  for (const auto &p : parameters_) out << ';' << p;
  if (!headers_.empty()) {
    out << '?';
    for (std::size_t i = 0; i < headers_.size(); ++i) {
      if (i) out << '&';
      // Always name "=" value: a header without "=" would not be read again.
      out << headers_[i].GetName() << '=' << headers_[i].GetValue();
    }
  }
}

std::string SIPURI::AsString(bool full) const {
  if (full) {
    std::ostringstream s;
    PrintOn(s);
    return s.str();
  }
  std::string out = scheme_ + ":";
  if (!user_.empty()) {
    out += user_;
    if (!password_.empty()) out += ":" + password_;
    out += "@";
  }
  out += host_;
  if (!port_.empty()) out += ":" + port_;
  return out;
}

bool SIPURI::GetParameter(const std::string &name, std::string &value) const { return parameters_.Get(name, value); }

void SIPURI::SetParameter(const std::string &name, const std::string &value, bool overwrite) {
  parameters_.Set(name, value, overwrite);
}

bool SIPURI::RemoveParameter(const std::string &name) { return parameters_.Remove(name); }

bool SIPURI::IsPhoneUser() const {
  std::string v;
  return GetParameter("user", v) && plat::EqualNoCase(v, "phone");
}

void SIPURI::SetHostResolver(HostResolver resolver) {
  std::lock_guard<std::mutex> lock(ResolverLock());
  Resolver() = std::move(resolver);
}

std::string SIPURI::GetHostAddress() const {
  HostResolver resolver;
  {
    std::lock_guard<std::mutex> lock(ResolverLock());
    resolver = Resolver();
  }
  if (resolver) return resolver(*this);
  std::string h = host_;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  unsigned char buf[16];
  if (inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1) return h;
  return std::string();
}

}  // namespace SIPParser
