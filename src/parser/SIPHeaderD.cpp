/*
 * Implements a header made of comma-separated parameters led by a scheme word. ParseValue reads
 * the parameters, splits the scheme off the first parameter's name and rebuilds the value;
 * AppendValue prints the scheme, a blank and the parameters joined by ", ".
 */
#include "parser/SIPHeaderD.h"

#include "parser/MimeHeader.h"
#include "platform/Strings.h"

namespace SIPParser {

SIPHeaderD::SIPHeaderD(std::string name) : m_params(std::make_shared<MimeParamList>()) { m_name = std::move(name); }

SIPHeaderD::SIPHeaderD(std::string name, const MimeHeader& line) : SIPHeaderD(std::move(name)) { Parse(line); }

SIPHeaderD::SIPHeaderD(std::string name, const HeaderLine& line) : SIPHeaderD(std::move(name)) {
  ParseValue(line.value);
}

void SIPHeaderD::Parse(const MimeHeader& line) { ParseValue(line.GetValue()); }

void SIPHeaderD::ParseValue(std::string_view value) {
  ParseParameterList(value, *m_params, ',');
  m_scheme.clear();
  if (!m_params->empty()) {
    // The first parameter's name carries the scheme: "Digest realm".
    MimeParam& first = m_params->front();
    auto words = plat::Tokenise(first.GetName(), " \t");
    // Only a name of exactly two words is split: "Digest realm" gives scheme "Digest" and name
    // "realm"; one word or three leave the name whole and the scheme empty.
    if (words.size() == 2) {
      m_scheme = words[0];
      first.SetName(words[1]);
    }
  } else {
    // A scheme alone ("Negotiate") or a scheme with a token that has no "="
    // keeps its scheme.
    auto words = plat::Tokenise(value, " \t");
    if (!words.empty()) m_scheme = words[0];
  }
  UpdateValue();
}

void SIPHeaderD::Assign(const SIPHeaderD& other) {
  if (this == &other) return;
  m_name = other.m_name;
  m_value = other.m_value;
  // The parameter list is shared with other, not copied.
  m_params = other.m_params;
  m_scheme = other.m_scheme;
}

void SIPHeaderD::AddParameter(std::string_view name, std::string_view value) {
  m_params->emplace_back(std::string(name), std::string(value));
  UpdateValue();
}

bool SIPHeaderD::GetParameter(std::string_view name, std::string& value, std::size_t n) const {
  for (const auto& p : *m_params) {
    if (!plat::EqualNoCase(p.GetName(), name)) continue;
    // n counts matches, letter case ignored: n = 1 gives the value of the second parameter of that
    // name.
    if (n-- == 0) {
      value = p.GetValue();
      return true;
    }
  }
  return false;
}

std::string SIPHeaderD::BuildValue() const {
  std::string out;
  AppendValue(out);
  return out;
}

void SIPHeaderD::AppendValue(std::string& out) const {
  if (!m_scheme.empty()) {
    out += m_scheme;
    out += ' ';
  }
  const char* sep = "";
  for (const auto& p : *m_params) {
    out += sep;
    p.AppendTo(out);
    // Only pieces with "=" are read as parameters: an empty value keeps it.
    if (!p.GetName().empty() && p.GetValue().empty()) out += '=';
    sep = ", ";
  }
}

}  // namespace SIPParser
