#include "parser/SIPHeader.h"

#include "PrintText.h"
#include "parser/HeaderNames.h"
#include "parser/MimeHeader.h"

namespace SIPParser {

SIPHeader::SIPHeader(const MimeHeader& line) : m_name(line.GetName()), m_value(line.GetValue()) {}

SIPHeader::SIPHeader(std::string name, std::string_view text) : m_name(std::move(name)), m_value(HeaderValueOf(text)) {}

void SIPHeader::PrintOn(std::ostream& strm) const {
  if (!m_name.empty()) strm << m_name << ": ";
  strm << BuildValue();
}

std::string SIPHeader::AsString() const { return PrintedText(*this); }

std::ostream& operator<<(std::ostream& strm, const SIPHeader& header) {
  header.PrintOn(strm);
  return strm;
}

std::string HeaderValueOf(std::string_view text) {
  std::string name, value;
  SplitHeaderLine(std::string(text), name, value);
  return value;
}

}  // namespace SIPParser
