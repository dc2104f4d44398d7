/*
 * Implements a header whose value is a number, possibly followed by ";"-separated parameters, with
 * a minimum, maximum and default kept beside it. AsInt64 reads the number before the first ";",
 * SetNumber replaces that piece and SetValueParameter rewrites one named parameter; each keeps the
 * other pieces in their order.
 */
#include "parser/SIPHeaderE.h"

#include "parser/MimeHeader.h"
#include "parser/MimeParam.h"
#include "TextView.h"
#include "platform/Strings.h"

namespace SIPParser {

namespace {

std::string Join(const std::vector<std::string>& pieces) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i != 0) out += ';';
    out += pieces[i];
  }
  return out;
}

}  // namespace

SIPHeaderE::SIPHeaderE(std::string name, std::int64_t minimum, std::int64_t maximum, std::int64_t defaultValue)
    : m_maximum(maximum), m_minimum(minimum), m_default(defaultValue) {
  m_name = std::move(name);
}

SIPHeaderE::SIPHeaderE(std::string name, std::int64_t number, std::int64_t minimum, std::int64_t maximum,
                       std::int64_t defaultValue)
    : SIPHeaderE(std::move(name), minimum, maximum, defaultValue) {
  // The number is stored as its decimal text; the bounds are not applied to it here.
  m_value = std::to_string(number);
}

SIPHeaderE::SIPHeaderE(std::string name, std::string_view text, std::int64_t minimum, std::int64_t maximum,
                       std::int64_t defaultValue)
    : SIPHeaderE(std::move(name), minimum, maximum, defaultValue) {
  m_value = HeaderValueOf(text, m_name);
}

SIPHeaderE::SIPHeaderE(const MimeHeader& line, std::int64_t minimum, std::int64_t maximum, std::int64_t defaultValue)
    : SIPHeaderE(line.GetName(), minimum, maximum, defaultValue) {
  m_value = line.GetValue();
}

SIPHeaderE::SIPHeaderE(std::string_view name, const HeaderLine& line, std::int64_t minimum, std::int64_t maximum,
                       std::int64_t defaultValue)
    : SIPHeader(name, line), m_maximum(maximum), m_minimum(minimum), m_default(defaultValue) {}

std::int64_t SIPHeaderE::AsInt64() const {
  if (m_value.empty()) return 0;
  std::string_view first;
  // With two or more pieces only the first is read: "3600;refresher=uac" gives 3600. Without a ";"
  // the whole value is read.
  std::size_t pieces = detail::FirstTokens(m_value, ";", &first, 1);
  return plat::AsInt64(pieces >= 2 ? first : std::string_view(m_value));
}

void SIPHeaderE::SetNumber(std::int64_t number) {
  // An empty value stays empty: only a number already present is replaced.
  if (m_value.empty()) return;
  auto pieces = plat::Tokenise(m_value, ";");
  if (pieces.empty()) pieces.emplace_back();
  pieces[0] = std::to_string(number);
  m_value = Join(pieces);
}

void SIPHeaderE::SetValueParameter(std::string_view name, std::string_view value) {
  auto pieces = plat::Tokenise(m_value, ";");
  // Pieces from the second on are parameters; only the first whose name matches, letter case
  // ignored, is changed, and a name not found adds nothing.
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    MimeParam param(pieces[i]);
    if (!plat::EqualNoCase(param.GetName(), name)) continue;
    param.SetValue(std::string(value));
    pieces[i] = param.AsString();
    m_value = Join(pieces);
    return;
  }
}

}  // namespace SIPParser
