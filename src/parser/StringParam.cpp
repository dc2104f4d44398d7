/*
 * Holds a parameter text trimmed of blanks and remembers whether the raw text began or ended with
 * CRLF; printing restores each such break as CRLF followed by a tab.
 */
#include "parser/StringParam.h"

#include "TextView.h"

namespace SIPParser {

void StringParam::Parse(std::string_view text) {
  m_breakBefore = text.substr(0, 2) == "\r\n";
  // The size test matters: below two characters, size() - 2 wraps and substr would throw.
  m_breakAfter = text.size() >= 2 && text.substr(text.size() - 2) == "\r\n";
  m_text.assign(detail::TrimView(text));
}

void StringParam::AppendTo(std::string& out) const {
  if (m_breakBefore) out += "\r\n\t";
  out += m_text;
  if (m_breakAfter) out += "\r\n\t";
}

void StringParam::PrintOn(std::ostream& strm) const { strm << AsString(); }

std::string StringParam::AsString() const {
  std::string out;
  AppendTo(out);
  return out;
}

std::ostream& operator<<(std::ostream& strm, const StringParam& param) {
  param.PrintOn(strm);
  return strm;
}

}  // namespace SIPParser
