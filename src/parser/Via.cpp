#include "parser/Via.h"

#include <algorithm>
#include <optional>

#include "parser/Identifiers.h"
#include "parser/MimeHeader.h"
#include "parser/StartLine.h"
#include "TextView.h"
#include "platform/Strings.h"

namespace SIPParser {

namespace {

// "SIP / 2.0 / UDP" written with blanks around the slashes becomes
// "SIP/2.0/UDP", so the protocol word ends at the first blank after it.
bool HasBlankBySlash(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '/') continue;
    if ((i > 0 && detail::IsBlank(text[i - 1])) || (i + 1 < text.size() && detail::IsBlank(text[i + 1]))) return true;
  }
  return false;
}

std::string CloseSlashes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '/') {
      while (!out.empty() && plat::IsSpace(out.back())) out.pop_back();
      out.push_back('/');
      while (i + 1 < text.size() && plat::IsSpace(text[i + 1])) ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The hops of a Via value: a comma ends a hop unless it stands in a quoted
// string among the hop's parameters (after its first ';'), quoted as the
// parameters are read. Quotes before the parameters count for nothing: that
// part of a malformed hop may not print, and the printed line must split
// the same way. A quote never closed guards nothing either, as among the
// parameters: each hop then prints with no comma outside its quotes.
template <class F>
void ForEachHop(std::string_view value, F&& f) {
  std::size_t start = 0;
  auto cut = [&](std::size_t at) {
    if (at > start) f(value.substr(start, at - start));
    start = at + 1;
  };
  std::size_t open = std::string_view::npos;  // where the quote still open began
  if (value.find('"') != std::string_view::npos) {
    bool inParams = false;
    bool quoted = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
      char c = value[i];
      if (quoted) {
        if (c == '\\' && i + 1 < value.size())
          ++i;
        else if (c == '"')
          quoted = false;
        continue;
      }
      if (c == ',') {
        cut(i);
        inParams = false;
        continue;
      }
      if (c == ';') inParams = true;
      if (c == '"' && inParams) {
        quoted = true;
        open = i;
      }
    }
    if (!quoted) open = std::string_view::npos;
  } else {
    open = 0;  // nothing quoted: every comma ends a hop
  }
  if (open != std::string_view::npos)
    for (std::size_t at = value.find(',', open); at != std::string_view::npos; at = value.find(',', start)) cut(at);
  if (value.size() > start) f(value.substr(start));
}

// A port number: decimal, at most 65535. Anything larger is no port at all
// (never cut to 16 bits, which would name another port).
std::optional<std::uint16_t> PortNumber(std::string_view text) {
  unsigned long n = 0;
  if (!text.empty() && text.size() <= 9 && detail::AllDigits(text)) {
    for (char c : text) n = n * 10 + static_cast<unsigned long>(c - '0');
  } else {
    n = plat::AsUnsigned(text);  // saturates
  }
  if (n > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

bool IsLoopbackText(const std::string& address) {
  return address == "::1" || address.rfind("127.", 0) == 0;
}

}  // namespace

Via::Via() : SIPHeaderB("Via") {}

Via::Via(const MimeHeader& line) : Via() { Parse(line); }

Via::Via(const HeaderLine& line) : Via() { ParseValue(line.value); }

Via::Via(const Via& other) : SIPHeaderB(other) {
  m_transport = other.m_transport;
  m_address = other.m_address;
  m_port = other.m_port;
  DetachParameters();
}

Via::Via(Via&& other) noexcept
    : SIPHeaderB(std::move(other)),
      m_transport(std::move(other.m_transport)),
      m_address(std::move(other.m_address)),
      m_port(other.m_port) {}

Via& Via::operator=(Via&& other) noexcept {
  if (this == &other) return *this;
  SIPHeaderB::operator=(std::move(other));
  m_transport = std::move(other.m_transport);
  m_address = std::move(other.m_address);
  m_port = other.m_port;
  return *this;
}

Via& Via::operator=(const Via& other) {
  if (this == &other) return *this;
  SIPHeaderB::operator=(other);
  m_transport = other.m_transport;
  m_address = other.m_address;
  m_port = other.m_port;
  DetachParameters();
  return *this;
}

void Via::Parse(const MimeHeader& line) { ParseValue(line.GetValue()); }

void Via::ParseValue(std::string_view value) {
  if (value.data() >= m_value.data() && value.data() <= m_value.data() + m_value.size()) {
    ParseValue(std::string(value));  // a view of this Via's own value
    return;
  }
  m_value.assign(value);
  std::size_t semi = value.find(';');
  std::string_view sentBy = value.substr(0, semi);
  std::string closed;
  if (HasBlankBySlash(sentBy)) {
    closed = CloseSlashes(sentBy);
    sentBy = closed;
  }
  std::string_view head = detail::TrimLeftView(sentBy);
  // A protocol word alone ("SIP/2.0/TCP") is a hop without a sent-by, as
  // such a Via prints; it reads the same the next time.
  std::size_t blank = std::min(head.find_first_of(" \t"), head.size());
  if (blank == 0) return;
  std::string_view protocol[3];
  if (detail::FirstTokens(head.substr(0, blank), "/", protocol, 3) != 3) return;
  m_transport.assign(protocol[2]);
  SetAddress(detail::TrimView(head.substr(std::min(blank + 1, head.size()))));
  // The parameters follow the sent-by; a flag such as a bare "rport" is kept.
  std::string_view params = semi == std::string_view::npos ? std::string_view() : value.substr(semi + 1);
  ParseParameterDictionary(params, *m_params, ';', true);
}

std::vector<Via> Via::ParseHops(const MimeHeader& line) { return ParseHops(line.GetValue()); }

std::vector<Via> Via::ParseHops(std::string_view value) {
  std::vector<Via> hops;
  AppendHops(value, hops);
  return hops;
}

void Via::AppendHops(std::string_view value, std::vector<Via>& hops) {
  const std::size_t before = hops.size();
  hops.reserve(before + static_cast<std::size_t>(std::count(value.begin(), value.end(), ',')) + 1);
  ForEachHop(value, [&hops](std::string_view piece) {
    if (detail::TrimView(piece).empty()) return;
    hops.emplace_back().ParseValue(piece);
  });
  if (hops.size() == before) hops.emplace_back();
}

void Via::SetAddress(std::string_view text) {
  m_refusedText.reset();
  m_address.assign(text);
  std::size_t colon;
  if (!text.empty() && text.front() == '[') {
    // An IPv6 reference keeps its brackets; the port follows "]:", with
    // blanks allowed before the colon as after a host name ("[v6] :5070").
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) return;
    m_address.assign(text.substr(0, close + 1));
    std::size_t after = close + 1;
    while (after < text.size() && detail::IsBlank(text[after])) ++after;
    colon = after < text.size() && text[after] == ':' ? after : std::string_view::npos;
  } else {
    colon = text.find(':');
    // Blanks before the colon are no part of the host ("host :5060").
    if (colon != std::string_view::npos) m_address.assign(detail::TrimRightView(text.substr(0, colon)));
  }
  if (colon == std::string_view::npos) return;
  const std::optional<std::uint16_t> port = PortNumber(detail::TrimView(text.substr(colon + 1)));
  if (port) {
    m_port = *port;
    return;
  }
  // A port beyond 65535: the hop names no address an answer could go to.
  // It holds no address and prints its sent-by as it came.
  m_address.clear();
  m_port = 0;
  m_refusedText.emplace(text);
}

std::string Via::GetBranch() const {
  std::string branch;
  m_params->Get("branch", branch);
  return branch;
}

void Via::SetBranch(std::string_view branch) {
  std::string value = branch.empty() ? GenerateBranch() : std::string(branch);
  m_params->Set("branch", value);
}

std::uint16_t Via::GetRPort() const {
  std::string port;
  if (!m_params->Get(RPortParameter, port)) return 0;
  return PortNumber(detail::TrimView(port)).value_or(0);
}

void Via::SetRPort(std::uint16_t port) { m_params->Set(RPortParameter, std::to_string(port)); }

void Via::SetReceiveAddress(std::string_view address) { m_params->Set(ReceivedParameter, address); }

std::string Via::GetReceiveAddress() const {
  std::string received;
  if (m_params->Get(ReceivedParameter, received) && !received.empty()) return received;
  return m_address;
}

SIPURI Via::AsURI() const {
  SIPURI uri;
  uri.SetScheme("sip");
  uri.SetHost(m_address);
  if (m_port != 0) uri.SetPort(std::to_string(m_port));
  for (const auto& p : *m_params) uri.SetParameter(p.GetName(), p.GetValue(), false);
  return uri;
}

bool Via::IsBehindNAT() const {
  std::string sentBy = AsURI().GetHostAddress();
  SIPURI received;
  received.SetHost(GetReceiveAddress());
  std::string receivedAddress = received.GetHostAddress();
  return !sentBy.empty() && !receivedAddress.empty() && sentBy != receivedAddress;
}

bool Via::IsLoopbackAddress() const { return IsLoopbackText(AsURI().GetHostAddress()); }

void Via::AppendValue(std::string& out) const {
  out += SIPVersion;
  out += '/';
  for (char c : m_transport) out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  out += ' ';
  if (m_refusedText) {
    out += *m_refusedText;
    AppendParameters(out);
    return;
  }
  out += m_address;
  if (m_port != 0) {
    char digits[8];
    char* end = digits + sizeof digits;
    char* p = end;
    for (unsigned n = m_port; n != 0; n /= 10) *--p = static_cast<char>('0' + n % 10);
    out += ':';
    out.append(p, static_cast<std::size_t>(end - p));
  }
  AppendParameters(out);
}

std::string Via::BuildValue() const {
  std::string out;
  AppendValue(out);
  return out;
}

void Via::AppendTo(std::string& out) const {
  out += "Via: ";
  AppendValue(out);
}

}  // namespace SIPParser
