// One entry of a comma-list header.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace SIPParser {

class StringParam {
 public:
  StringParam() = default;
  explicit StringParam(std::string_view text) { Parse(text); }

  // The text trimmed; a leading or trailing CRLF sets the break flag before
  // or after.
  void Parse(std::string_view text);
  // [CRLF TAB] text [CRLF TAB]
  void PrintOn(std::ostream& strm) const;
  std::string AsString() const;
  // Appends the printed form to out.
  void AppendTo(std::string& out) const;

  const std::string& GetText() const { return m_text; }
  bool HasBreakBefore() const { return m_breakBefore; }
  bool HasBreakAfter() const { return m_breakAfter; }

 private:
  std::string m_text;
  bool m_breakBefore = false;
  bool m_breakAfter = false;
};

std::ostream& operator<<(std::ostream& strm, const StringParam& param);

}  // namespace SIPParser
