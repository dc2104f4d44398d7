#include "parser/SIPHeaderB.h"

#include "parser/MimeHeader.h"
#include "AddressText.h"
#include "TextView.h"
#include "platform/Strings.h"

namespace SIPParser {

namespace {

// True for a URI as built by its default constructor.
bool IsFreshURI(const SIPURI& uri) {
  return uri.GetScheme() == "sip" && uri.GetUser().empty() && uri.GetPassword().empty() && uri.GetHost().empty() &&
         uri.GetPort().empty() && uri.GetParameters().IsEmpty() && uri.GetHeaders().empty();
}

// The text as a quoted string: quotes and backslashes escaped.
void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// Control characters become blanks: a refused text is printed as it came,
// and nothing printed may break its line.
std::string Blanked(std::string_view text) {
  std::string out(detail::TrimView(text));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return out;
}

}  // namespace

SIPHeaderB::SIPHeaderB(std::string name) : m_params(std::make_shared<MimeParamDict>()) { m_name = std::move(name); }

SIPHeaderB::SIPHeaderB(std::string name, const MimeHeader& line) : SIPHeaderB(std::move(name)) { Parse(line); }

SIPHeaderB::SIPHeaderB(std::string name, const HeaderLine& line) : SIPHeaderB(std::move(name)) {
  ParseValue(line.value);
}

SIPHeaderB::SIPHeaderB(std::string name, std::string_view text) : SIPHeaderB(std::move(name)) { Parse(text); }

SIPHeaderB::SIPHeaderB(std::string name, const SIPHeaderB& other) : SIPHeaderB(other) { m_name = std::move(name); }

SIPHeaderB::SIPHeaderB(std::string name, const SIPURI& uri, std::string displayName, std::string_view tag)
    : SIPHeaderB(std::move(name)) {
  m_uri = uri;
  m_displayName = std::move(displayName);
  if (!tag.empty()) m_params->Set("tag", tag);
  UpdateValue();
}

void SIPHeaderB::Parse(const MimeHeader& line) { ParseValue(line.GetValue()); }

void SIPHeaderB::Parse(std::string_view text) { ParseValue(HeaderValueOf(text, m_name)); }

void SIPHeaderB::ParseValue(std::string_view v) {
  if (v.data() >= m_value.data() && v.data() <= m_value.data() + m_value.size()) {
    ParseValue(std::string(v));  // a view of this header's own value
    return;
  }
  m_refusedText.reset();
  ReadAddress(v);
  // The printed form is built in a buffer kept for the next reading (no
  // allocation once it has grown; nothing below reads another address).
  thread_local std::string printed;
  printed.clear();
  AppendAddress(printed, "<");
  // A text that is already the printed form reads back by itself. A contact
  // entry must also stay one entry in a Contact line, next to others.
  if ((printed == v || ReadsBack(printed)) && (!PrintsAsEntry() || detail::StaysOneEntry(printed, ','))) return;
  m_refusedText = Blanked(v);
  m_value = *m_refusedText;
  m_displayName.clear();
  m_uri = SIPURI();
  m_params->Clear();
  m_angle = false;
}

bool SIPHeaderB::ReadsBack(const std::string& printed) const {
  SIPHeaderB again;
  again.ReadAddress(printed);
  if (!detail::SameURI(again.m_uri, m_uri) || !detail::SameParameters(*again.m_params, *m_params)) return false;
  std::string reprinted;
  again.AppendAddress(reprinted, "<", PrintsAsEntry());
  return reprinted == printed;
}

void SIPHeaderB::ReadAddress(std::string_view v) {
  m_value.assign(v);
  std::string_view uriText;
  std::string_view paramText;
  std::size_t open = detail::FindAddressOpen(v);
  if (open != std::string_view::npos) {
    m_angle = true;
    m_displayName.assign(detail::TrimView(v.substr(0, open)));
    std::size_t close = v.find('>', open + 1);
    if (close == std::string_view::npos) {
      uriText = v.substr(open + 1);
    } else {
      uriText = v.substr(open + 1, close - open - 1);
      std::size_t semi = v.find(';', close);
      if (semi != std::string_view::npos) paramText = v.substr(semi + 1);
    }
  } else {
    // Parameters of an address written without angle brackets belong to the
    // header, not to the URI.
    m_angle = false;
    m_displayName.clear();
    std::size_t semi = v.find(';');
    uriText = v.substr(0, semi);
    if (semi != std::string_view::npos) paramText = v.substr(semi + 1);
  }
  // A parameter without a value (";ob", ";secondparam") is kept, not dropped.
  ParseParameterDictionary(paramText, *m_params, ';', true);
  if (!IsFreshURI(m_uri)) m_uri = SIPURI();
  m_uri.ParseBare(uriText);
}

void SIPHeaderB::Assign(const SIPHeaderB& other) {
  if (this == &other) return;
  m_displayName = other.m_displayName;
  m_name = other.m_name;
  m_value = other.m_value;
  m_params = other.m_params;
  m_uri = other.m_uri;
  m_angle = other.m_angle;
  m_refusedText = other.m_refusedText;
}

bool SIPHeaderB::GetParameter(std::string_view name, std::string& value) const { return m_params->Get(name, value); }

void SIPHeaderB::AddParameter(std::string_view name, std::string_view value, bool overwrite) {
  m_params->Set(name, value, overwrite);
}

bool SIPHeaderB::RemoveParameter(std::string_view name) { return m_params->Remove(name); }

void SIPHeaderB::DetachParameters() {
  // A collection no other header holds is already this header's own.
  if (m_params.use_count() != 1) m_params = std::make_shared<MimeParamDict>(*m_params);
}

void SIPHeaderB::AppendParameters(std::string& out) const {
  for (const auto& p : *m_params) {
    out += ';';
    p.AppendTo(out);
  }
}

void SIPHeaderB::AppendAddress(std::string& out, const char* bareOpen, bool entry) const {
  if (m_refusedText) {
    out += *m_refusedText;
  } else if (!m_displayName.empty()) {
    // The display name as it is, when the address it is followed by still
    // opens right after it (a '<' inside it, or a quote it leaves open,
    // would move that); a contact entry's only when it is already quoted
    // and stays one entry of a Contact line. Otherwise it goes in quotes,
    // its own quotes and backslashes escaped.
    const std::size_t start = out.size();
    const bool asIs = !entry || (m_displayName.front() == '"' && detail::StaysOneEntry(m_displayName, ','));
    if (asIs)
      out += m_displayName;
    else
      AppendQuoted(out, m_displayName);
    out += " <";
    m_uri.AppendTo(out);
    out += '>';
    AppendParameters(out);
    if (asIs && detail::FindAddressOpen(std::string_view(out).substr(start)) != m_displayName.size() + 1) {
      out.resize(start);
      AppendQuoted(out, m_displayName);
      out += " <";
      m_uri.AppendTo(out);
      out += '>';
    } else {
      return;
    }
  } else {
    std::size_t open = out.size();
    out += bareOpen;
    std::size_t start = out.size();
    m_uri.AppendTo(out);
    std::string_view uri = std::string_view(out).substr(start);
    // Without brackets, a ';' would end the URI and a '<' open one. A
    // received address without brackets may hold a '>': brackets around it
    // would end it there on the next reading, so it stays bare.
    bool angle = entry || ((!m_params->IsEmpty() || m_angle || uri.find_first_of(";<") != std::string_view::npos) &&
                           uri.find('>') == std::string_view::npos);
    if (angle)
      out += '>';
    else
      out.erase(open, start - open);
  }
  AppendParameters(out);
}

void SIPHeaderB::AppendTo(std::string& out) const {
  if (!m_name.empty()) {
    out += m_name;
    out += ": ";
  }
  AppendAddress(out, " <");
}

std::string SIPHeaderB::BuildValue() const {
  // Brackets keep the URI's own parameters apart from the header's.
  std::string out;
  AppendAddress(out, "<");
  return out;
}

}  // namespace SIPParser
