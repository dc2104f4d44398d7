#include "parser/SIPURI.h"

#include <arpa/inet.h>

#include <algorithm>
#include <mutex>

#include "HeaderNamesInternal.h"
#include "TextView.h"
#include "parser/SIPText.h"
#include "platform/Strings.h"

namespace SIPParser {

const std::string URISchemeList = "callto enum file ftp http https ip mailto nfs pop3 rtbe sip sips smtp tcp tls udp ";

namespace {

using detail::TrimView;

bool IsSchemeWord(std::string_view word) {
  std::string_view w = TrimView(word);
  if (w.empty()) return false;
  bool found = false;
  detail::ForEachToken(URISchemeList, " ", [&](std::string_view s) {
    if (!found && plat::EqualNoCase(s, w)) found = true;
  });
  return found;
}

// A port: one to five digits, at most 65535.
bool IsPortNumber(std::string_view text) {
  if (text.empty() || text.size() > 5 || !detail::AllDigits(text)) return false;
  unsigned long v = 0;
  for (char c : text) v = v * 10 + static_cast<unsigned long>(c - '0');
  return v <= 65535;
}

// True when the '[' at lb opens the host: it starts the text or follows the
// scheme's colon ("[::1]:5060", "sip:[::1]").
bool IsIPv6Start(std::string_view text, std::size_t lb) {
  std::string_view prefix = TrimView(text.substr(0, lb));
  return prefix.empty() || prefix.back() == ':';
}

// The text after the colon that ends the first piece holding more than
// blanks; empty when there is none.
std::string_view AfterFirstPiece(std::string_view text) {
  std::size_t pos = 0;
  for (std::size_t colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', pos)) {
    if (!TrimView(text.substr(pos, colon - pos)).empty()) return text.substr(colon + 1);
    pos = colon + 1;
  }
  return std::string_view();
}

// The ":"-separated pieces of a text, trimmed; pieces of blanks alone are no
// pieces (they would not survive being printed and read again). The first
// two go to `out`; returns how many there are.
std::size_t NonBlankPieces(std::string_view text, std::string_view (&out)[2]) {
  std::size_t n = 0;
  detail::ForEachToken(text, ":", [&](std::string_view piece) {
    piece = TrimView(piece);
    if (piece.empty()) return;
    if (n < 2) out[n] = piece;
    ++n;
  });
  return n;
}

// "host:port", or "[v6]:port"; a text that is neither stays whole as host.
void SplitHostPort(std::string_view text, std::string_view &host, std::string_view &port) {
  host = text;
  port = std::string_view();
  if (!text.empty() && text.front() == '[') {
    std::size_t rb = text.find(']');
    if (rb != std::string_view::npos) {
      std::string_view rest = text.substr(rb + 1);
      if (rest.empty()) {
        host = text;
      } else if (rest.front() == ':' && rest.size() > 1) {
        host = text.substr(0, rb + 1);
        port = rest.substr(1);
      }
      return;
    }
  }
  std::string_view pieces[2];
  std::size_t n = NonBlankPieces(text, pieces);
  if (n == 2) {
    host = pieces[0];
    port = pieces[1];
  } else if (n == 1) {
    host = pieces[0];  // "host:" has no port
  } else if (n == 0) {
    host = std::string_view();  // colons and blanks alone are no host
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

SIPURI::SIPURI(SIPURI &&other) noexcept = default;
SIPURI &SIPURI::operator=(SIPURI &&other) noexcept = default;

void SIPURI::Parse(std::string_view text) {
  // 1. The text may be a whole header line.
  std::string_view name;
  std::string_view value;
  detail::SplitHeaderLineView(text, name, value, false);
  ParseParts(!name.empty(), value);
}

void SIPURI::ParseBare(std::string_view text) { ParseParts(false, text); }

void SIPURI::ParseParts(bool named, std::string_view value) {

  // 2. The URI text.
  std::string_view u;
  std::size_t lt = value.find('<');
  std::size_t gt = value.find('>');
  if (lt != std::string_view::npos && gt != std::string_view::npos) {
    u = gt > lt ? TrimView(value.substr(lt + 1, gt - lt - 1)) : std::string_view();
  } else if (!named) {
    u = TrimView(value);
  } else {
    std::string_view first;
    std::size_t pieces = detail::FirstTokens(value, ";", &first, 1);
    u = TrimView(pieces >= 2 ? first : value);
  }

  // 3. Headers after '?' in the host part. (The host part begins after the
  // last '@'; what is cut off below lies after it, so it stays the last.)
  const std::size_t lastAt = u.rfind('@');
  const std::size_t hostPartStart = lastAt == std::string_view::npos ? std::size_t{0} : lastAt + 1;
  {
    std::size_t start = hostPartStart;
    std::size_t q = u.find('?', start);
    if (q != std::string_view::npos) {
      std::string_view headerText = u.substr(q + 1);
      u = u.substr(0, q);
      detail::ForEachToken(headerText, "&", [this](std::string_view piece) {
        MimeParam p(piece);
        if (!p.GetName().empty()) headers_.push_back(std::move(p));
      });
    }
  }

  // 4. Parameters after ';' in the host part; the user part keeps its own.
  {
    // Everything after the first ';' of the host part, even one right at its
    // start, is parameters.
    std::size_t start = hostPartStart;
    std::size_t semi = u.find(';', start);
    if (semi != std::string_view::npos) {
      std::string_view params = u.substr(semi + 1);
      parameters_.Reserve(parameters_.GetSize() + detail::CountTokens(params, ";"));
      detail::ForEachToken(params, ";", [this](std::string_view piece) {
        std::string_view pname, pvalue;
        MimeParam parsed;
        if (!detail::SplitParamView(piece, pname, pvalue)) {
          parsed.Parse(piece);
          pname = parsed.GetName();
          pvalue = parsed.GetValue();
        }
        if (pname.empty()) {
          // A parameter without a value ("lr", "ob") is kept as a bare name,
          // so the URI prints back as it came.
          std::string_view flag = TrimView(pvalue);
          if (!flag.empty()) SetParameter(flag, std::string_view(), true);
          return;
        }
        SetParameter(pname, pvalue, true);
      });
      u = u.substr(0, semi);
    }
  }

  // 5. Scheme, user, password, host and port.
  std::string_view scheme, user, password, host, port;
  std::size_t at = lastAt;
  if (at != std::string_view::npos) {
    std::string_view pieces[3];
    std::size_t n = detail::FirstTokens(u.substr(0, at), ":", pieces, 3);
    if (n == 1) {
      scheme = "sip";
      user = pieces[0];
    } else if (n == 2) {
      scheme = pieces[0];
      user = pieces[1];
    } else if (n >= 3) {
      scheme = pieces[0];
      user = pieces[1];
      password = pieces[2];
    }
    SplitHostPort(u.substr(at + 1), host, port);
  } else if (std::size_t lb = u.find('['); lb != std::string_view::npos && IsIPv6Start(u, lb)) {
    std::string_view prefix = TrimView(u.substr(0, lb));
    if (!prefix.empty() && prefix.back() == ':') prefix.remove_suffix(1);
    scheme = prefix.empty() ? std::string_view("sip") : prefix;
    SplitHostPort(u.substr(lb), host, port);
  } else {
    std::string_view pieces[2];
    std::size_t n = NonBlankPieces(u, pieces);
    if (n == 0) return;
    if (n == 1) {
      scheme = "sip";
      host = pieces[0];
    } else if (IsSchemeWord(pieces[0])) {
      // Host and port as after an "@", so that a URI without a user reads
      // the same way it prints.
      scheme = pieces[0];
      SplitHostPort(TrimView(AfterFirstPiece(u)), host, port);
    } else if (n == 2 && IsPortNumber(pieces[1])) {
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
  user = TrimView(user);
  while (user.substr(0, 2) == "//") {
    std::size_t first = user.find_first_not_of('/');
    user = first == std::string_view::npos ? std::string_view() : TrimView(user.substr(first));
  }

  // 6. Blanks around a part are no part of it (they would not survive
  // being printed and read again).
  scheme_.assign(TrimView(scheme));
  if (scheme_.empty()) scheme_ = "sip";  // "@host" has no scheme: it prints as a SIP URI
  user_.assign(TrimView(user));
  password_.assign(TrimView(password));
  host_.assign(TrimView(host));
  port_.assign(TrimView(port));
  // A scheme that holds an "@" while the user is empty ("a@b: @host" read at
  // its last "@") prints as "a@b:host", whose last "@" is another one: the
  // URI is read again from what it prints, so that it is what it prints.
  // (Each reading leaves fewer "@" in the scheme.)
  if (user_.empty() && scheme_.find('@') != std::string::npos) ParseBare(AsString(false));
}

void SIPURI::PrintOn(std::ostream &out) const { out << AsString(); }

void SIPURI::AppendTo(std::string &out) const {
  if (user_.empty() && host_.empty()) return;
  AppendAddress(out);
  for (const auto &p : parameters_) {
    out += ';';
    p.AppendTo(out);
  }
  if (!headers_.empty()) {
    out += '?';
    for (std::size_t i = 0; i < headers_.size(); ++i) {
      if (i) out += '&';
      // Always name "=" value: a header without "=" would not be read again.
      out += headers_[i].GetName();
      out += '=';
      out += headers_[i].GetValue();
    }
  }
}

void SIPURI::AppendAddress(std::string &out) const {
  out += scheme_;
  out += ':';
  if (!user_.empty()) {
    out += user_;
    if (!password_.empty()) {
      out += ':';
      out += password_;
    }
    out += '@';
  }
  out += host_;
  if (!port_.empty()) {
    out += ':';
    out += port_;
  }
}

std::string SIPURI::AsString(bool full) const {
  std::string out;
  if (full)
    AppendTo(out);
  else
    AppendAddress(out);
  return out;
}

bool SIPURI::GetParameter(std::string_view name, std::string &value) const { return parameters_.Get(name, value); }

void SIPURI::SetParameter(std::string_view name, std::string_view value, bool overwrite) {
  parameters_.Set(name, value, overwrite);
}

bool SIPURI::RemoveParameter(std::string_view name) { return parameters_.Remove(name); }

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
