/*
 * Holds a header as a name and a value text: the constructors take both from a parsed line or
 * split a whole "Name: value" text, and the printing methods write the name, ": " and then the
 * value through AppendValue.
 */
#include "parser/SIPHeader.h"

#include "HeaderNamesInternal.h"
#include "parser/HeaderNames.h"
#include "parser/MimeHeader.h"
#include "platform/Strings.h"

namespace SIPParser {

SIPHeader::SIPHeader(const MimeHeader& line) : m_name(line.GetName()), m_value(line.GetValue()) {}

SIPHeader::SIPHeader(const HeaderLine& line) : m_name(line.name), m_value(line.value) {}

SIPHeader::SIPHeader(std::string_view name, const HeaderLine& line) : m_name(name), m_value(line.value) {}

// HeaderValueOf reads the member m_name, into which the name has already been moved, not the
// moved-from parameter.
SIPHeader::SIPHeader(std::string name, std::string_view text)
    : m_name(std::move(name)), m_value(HeaderValueOf(text, m_name)) {}

void SIPHeader::PrintOn(std::ostream& strm) const { strm << AsString(); }

void SIPHeader::AppendTo(std::string& out) const {
  // A header with an empty name prints its value alone, with no ": " before it.
  if (!m_name.empty()) {
    out += m_name;
    out += ": ";
  }
  AppendValue(out);
}

std::string SIPHeader::AsString() const {
  std::string out;
  AppendTo(out);
  return out;
}

std::ostream& operator<<(std::ostream& strm, const SIPHeader& header) {
  header.PrintOn(strm);
  return strm;
}

// With a matching name, letter case ignored, only the value is kept: for name "Expires", "expires:
// 60" gives "60"; any other text, or an empty name, is kept whole.
std::string HeaderValueOf(std::string_view text, std::string_view name) {
  std::string_view lineName, value;
  detail::SplitWholeHeaderLineView(text, lineName, value);
  if (!name.empty() && plat::EqualNoCase(lineName, name)) return std::string(value);
  return std::string(text);
}

}  // namespace SIPParser
