// Numeric headers: a number, perhaps followed by ";" parameters, and three
// limits (minimum, maximum, default) that are carried and copied but never
// applied (Expires, Min-Expires, Max-Forwards, Min-SE, Session-Expires,
// Timestamp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "parser/SIPHeader.h"

namespace SIPParser {

class SIPHeaderE : public SIPHeader {
  SIPPARSER_HEADER_CLASS(SIPHeaderE)
 public:
  explicit SIPHeaderE(std::string name = std::string(), std::int64_t minimum = 0, std::int64_t maximum = 0,
                      std::int64_t defaultValue = 0);
  SIPHeaderE(std::string name, std::int64_t number, std::int64_t minimum, std::int64_t maximum,
             std::int64_t defaultValue);
  SIPHeaderE(std::string name, std::string_view text, std::int64_t minimum, std::int64_t maximum,
             std::int64_t defaultValue);
  SIPHeaderE(const MimeHeader& line, std::int64_t minimum, std::int64_t maximum, std::int64_t defaultValue);
  // The given name and the line's value.
  SIPHeaderE(std::string_view name, const HeaderLine& line, std::int64_t minimum, std::int64_t maximum,
             std::int64_t defaultValue);

  // 0 for an empty value; else the leading decimal number of the value (of
  // its first ";" piece when there are parameters); 0 without digits.
  std::int64_t AsInt64() const;
  // Replaces the number and keeps the ";" parameters; an empty value stays empty.
  void SetNumber(std::int64_t number);
  // Sets the value of the first ";" parameter of that name (without letter
  // case); nothing is added when there is none.
  void SetValueParameter(std::string_view name, std::string_view value);

  std::int64_t GetMinimum() const { return m_minimum; }
  std::int64_t GetMaximum() const { return m_maximum; }
  std::int64_t GetDefault() const { return m_default; }

 protected:
  std::int64_t m_maximum = 0;
  std::int64_t m_minimum = 0;
  std::int64_t m_default = 0;
};

}  // namespace SIPParser
