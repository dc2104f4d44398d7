// The CSeq header: a sequence number and a method, "4711 INVITE".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "parser/SIPHeader.h"

namespace SIPParser {

class CSeq : public SIPHeader {
  SIPPARSER_HEADER_CLASS(CSeq)
 public:
  CSeq() : SIPHeader("CSeq", std::string_view()) {}
  // The text as value, or the value part of a whole CSeq line: "1 INVITE" and
  // "CSeq: 1 INVITE" are the same.
  explicit CSeq(std::string_view text) : SIPHeader("CSeq", text) {}
  explicit CSeq(const MimeHeader& line);
  explicit CSeq(const HeaderLine& line) : SIPHeader("CSeq", line) {}

  // The number, when the value is exactly a number (leading zeros allowed,
  // at most 2^32-1) and a method; else 0.
  std::uint32_t GetSequence() const;
  // The method as written (methods are case-sensitive: "invite" is not
  // "INVITE"), when the value is exactly a number and a method; else the
  // empty text.
  std::string GetMethod() const;
  // True when the value is exactly a number of at most 2^32-1 and a method
  // token; a larger number is refused here, never read as another one.
  bool IsReadable() const;
  // These three first turn an empty value into "0 Unknown"; a value that is
  // not exactly two words is left alone.
  void SetSequence(std::uint32_t sequence);
  void SetMethod(std::string_view method);
  void Increment();
};

}  // namespace SIPParser
