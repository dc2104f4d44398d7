// One raw header line split into a name and a value.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace SIPParser {

// A header line already cut into its name (compact form expanded) and its
// value: views of text kept elsewhere, from which header objects are built
// without copying the line first.
struct HeaderLine {
  std::string_view name;
  std::string_view value;
};

class MimeHeader {
 public:
  MimeHeader() = default;
  explicit MimeHeader(const std::string &line) { Parse(line); }
  MimeHeader(const MimeHeader &other) = default;
  MimeHeader &operator=(const MimeHeader &other) = default;
  virtual ~MimeHeader() = default;

  // Splits the line: any token before the first colon is the name, with or
  // without a blank after the colon; the name's compact form is expanded.
  virtual void Parse(const std::string &line);
  // Takes the other's name (compact form expanded) and value.
  virtual void Assign(const MimeHeader &other);

  // name, ": ", value (always, even with an empty name).
  virtual void PrintOn(std::ostream &out) const;
  std::string AsString() const;
  virtual MimeHeader *Clone() const { return new MimeHeader(*this); }

  HeaderLine View() const { return HeaderLine{name_, value_}; }
  const std::string &GetName() const { return name_; }
  const std::string &GetValue() const { return value_; }
  void SetName(const std::string &name) { name_ = name; }
  void SetValue(const std::string &value) { value_ = value; }

 private:
  std::string name_;
  std::string value_;
};

inline std::ostream &operator<<(std::ostream &out, const MimeHeader &h) {
  h.PrintOn(out);
  return out;
}

}  // namespace SIPParser
