// One entry of a Route, Record-Route or Path header.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "parser/SIPURI.h"

namespace SIPParser {

class RouteURI {
 public:
  RouteURI() = default;

  // The URI is read from the whole text (angle brackets stripped); the entry
  // routes loosely when the URI carries a parameter named "lr".
  void Parse(std::string_view text);
  // "<" URI [";lr"] ">"
  void PrintOn(std::ostream& strm) const;
  std::string AsString() const;
  // Appends the PrintOn text to out.
  void AppendTo(std::string& out) const;

  const SIPURI& GetURI() const { return m_uri; }
  SIPURI& GetURI() { return m_uri; }
  void SetURI(const SIPURI& uri) { m_uri = uri; }
  bool IsLooseRouting() const { return m_looseRouting; }
  void SetLooseRouting(bool on) { m_looseRouting = on; }

 private:
  bool m_looseRouting = false;
  SIPURI m_uri;
};

std::ostream& operator<<(std::ostream& strm, const RouteURI& route);

}  // namespace SIPParser
