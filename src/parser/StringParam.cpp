#include "parser/StringParam.h"

#include "PrintText.h"
#include "platform/Strings.h"

namespace SIPParser {

void StringParam::Parse(std::string_view text) {
  m_breakBefore = text.substr(0, 2) == "\r\n";
  m_breakAfter = text.size() >= 2 && text.substr(text.size() - 2) == "\r\n";
  m_text = plat::Trim(text);
}

void StringParam::PrintOn(std::ostream& strm) const {
  if (m_breakBefore) strm << "\r\n\t";
  strm << m_text;
  if (m_breakAfter) strm << "\r\n\t";
}

std::string StringParam::AsString() const { return PrintedText(*this); }

std::ostream& operator<<(std::ostream& strm, const StringParam& param) {
  param.PrintOn(strm);
  return strm;
}

}  // namespace SIPParser
