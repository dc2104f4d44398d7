/*
 * Holds a header line's name, always kept in its expanded full form, together with its value, and
 * prints the two as "name: value".
 */
#include "parser/MimeHeader.h"

#include <sstream>

#include "HeaderNamesInternal.h"
#include "parser/HeaderNames.h"

namespace SIPParser {

void MimeHeader::Parse(const std::string &line) {
  std::string name;
  std::string value;
  detail::SplitWholeHeaderLine(line, name, value);
  // Expanding here means a line read with a compact name stores and prints the full name.
  name_ = ExpandCompactHeaderName(name);
  value_ = value;
}

void MimeHeader::Assign(const MimeHeader &other) {
  // The name is expanded again on assignment, so an object copied in always stores the full form.
  name_ = ExpandCompactHeaderName(other.name_);
  value_ = other.value_;
}

void MimeHeader::PrintOn(std::ostream &out) const { out << name_ << ": " << value_; }

std::string MimeHeader::AsString() const {
  std::ostringstream s;
  PrintOn(s);
  return s.str();
}

}  // namespace SIPParser
