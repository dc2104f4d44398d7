#include "parser/SIPHeader.h"

#include "HeaderNamesInternal.h"
#include "PrintText.h"
#include "parser/HeaderNames.h"
#include "parser/MimeHeader.h"
#include "platform/Strings.h"

namespace SIPParser {

SIPHeader::SIPHeader(const MimeHeader& line) : m_name(line.GetName()), m_value(line.GetValue()) {}

SIPHeader::SIPHeader(std::string name, std::string_view text) : m_name(name), m_value(HeaderValueOf(text, name)) {}

void SIPHeader::PrintOn(std::ostream& strm) const {
  if (!m_name.empty()) strm << m_name << ": ";
  strm << BuildValue();
}

std::string SIPHeader::AsString() const { return PrintedText(*this); }

std::ostream& operator<<(std::ostream& strm, const SIPHeader& header) {
  header.PrintOn(strm);
  return strm;
}

std::string HeaderValueOf(std::string_view text, std::string_view name) {
  std::string lineName, value;
  detail::SplitWholeHeaderLine(std::string(text), lineName, value);
  if (!name.empty() && plat::EqualNoCase(lineName, name)) return value;
  return std::string(text);
}

}  // namespace SIPParser
