#include "parser/SIPHeaderB.h"

#include "parser/MimeHeader.h"
#include "TextView.h"
#include "platform/Strings.h"

namespace SIPParser {

namespace {

// Position of the first '<' that is not inside a quoted display name; when
// a quote is never closed, simply the first '<'.
std::size_t FindOpeningAngle(std::string_view v) {
  bool quoted = false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (quoted) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      return i;
    }
  }
  return quoted ? v.find('<') : std::string_view::npos;
}

// True for a URI as built by its default constructor.
bool IsFreshURI(const SIPURI& uri) {
  return uri.GetScheme() == "sip" && uri.GetUser().empty() && uri.GetPassword().empty() && uri.GetHost().empty() &&
         uri.GetPort().empty() && uri.GetParameters().IsEmpty() && uri.GetHeaders().empty();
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
  m_value.assign(v);
  std::string_view uriText;
  std::string_view paramText;
  std::size_t open = FindOpeningAngle(v);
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

void SIPHeaderB::AppendAddress(std::string& out, const char* bareOpen) const {
  if (!m_displayName.empty()) {
    out += m_displayName;
    out += " <";
    m_uri.AppendTo(out);
    out += '>';
  } else if (!m_params->IsEmpty() || m_angle) {
    // A received address without brackets may hold a '>': brackets around
    // it would end it there on the next reading, so it stays bare.
    std::size_t open = out.size();
    out += bareOpen;
    std::size_t start = out.size();
    m_uri.AppendTo(out);
    if (out.find('>', start) == std::string::npos) {
      out += '>';
    } else {
      out.erase(open, start - open);
    }
  } else {
    m_uri.AppendTo(out);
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
