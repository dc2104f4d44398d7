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

  // The URI is read from the whole text, or from inside its angle brackets
  // when it has any (a '<' inside a quoted display name opens none); the
  // entry routes loosely when the URI carries a parameter named "lr".
  // IsReadable tells whether the printed entry reads back into the same URI
  // and routing.
  void Parse(std::string_view text);
  bool IsReadable() const { return m_readable; }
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
  // The reading itself, without the check that the entry reads back.
  void Read(std::string_view text);
  bool ReadsBack(const std::string& printed) const;

  bool m_looseRouting = false;
  bool m_readable = true;
  SIPURI m_uri;
};

std::ostream& operator<<(std::ostream& strm, const RouteURI& route);

}  // namespace SIPParser
