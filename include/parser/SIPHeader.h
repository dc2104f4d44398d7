// The base of every header class: a name, the value text after the colon,
// and UpdateValue, which rebuilds the value text from a family's fields.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace SIPParser {

class MimeHeader;
struct HeaderLine;

class SIPHeader {
 public:
  SIPHeader() = default;
  // Name and value of the line.
  explicit SIPHeader(const MimeHeader& line);
  explicit SIPHeader(const HeaderLine& line);
  // The given name and the line's value.
  SIPHeader(std::string_view name, const HeaderLine& line);
  // The given name; the value is the text, or, when the text is a whole line
  // of a header of that very name, its value part: "abc", "Call-ID: abc" and
  // "Call-ID:abc" all give "abc", while "t:4711@host" stays whole.
  SIPHeader(std::string name, std::string_view text);
  SIPHeader(const SIPHeader&) = default;
  SIPHeader& operator=(const SIPHeader&) = default;
  SIPHeader(SIPHeader&&) noexcept = default;
  SIPHeader& operator=(SIPHeader&&) noexcept = default;
  virtual ~SIPHeader() = default;

  // The class name of the header's own class ("SIPHeader", "Via", "CallId").
  virtual const char* GetClass() const { return "SIPHeader"; }
  // A copy of the same class; which inner collections it shares with this
  // header is decided by the family.
  virtual std::unique_ptr<SIPHeader> Clone() const { return std::make_unique<SIPHeader>(*this); }
  // As Clone, held by a shared pointer made with the copy in one allocation.
  virtual std::shared_ptr<SIPHeader> CloneShared() const { return std::make_shared<SIPHeader>(*this); }
  // Gives the header collections of its own, equal to those it shared, so
  // that no change to it shows in another header and none of another shows
  // in it. A message does this to every header it takes in or hands out.
  virtual void Detach() {}

  // name ": " value (the name part only when there is a name).
  virtual void PrintOn(std::ostream& strm) const;
  std::string AsString() const;
  // Appends the PrintOn text to out.
  virtual void AppendTo(std::string& out) const;

  // The value text as the structured fields give it now, without storing it.
  // A family that builds it from fields of its own also gives AppendValue
  // (or its own AppendTo).
  virtual std::string BuildValue() const { return m_value; }
  // True when BuildValue is not empty.
  virtual bool HasValue() const { return !BuildValue().empty(); }
  // Brings the value text up to date with the structured fields.
  void UpdateValue() { m_value = BuildValue(); }
  // The value text after UpdateValue.
  std::string GetHeaderBody() {
    UpdateValue();
    return m_value;
  }

  const std::string& GetName() const { return m_name; }
  void SetName(std::string name) { m_name = std::move(name); }
  const std::string& GetValue() const { return m_value; }
  void SetValue(std::string value) { m_value = std::move(value); }

 protected:
  // Appends the BuildValue text to out (AppendTo after the name).
  virtual void AppendValue(std::string& out) const { out += m_value; }

  std::string m_name;
  std::string m_value;
};

std::ostream& operator<<(std::ostream& strm, const SIPHeader& header);

// The value of a header named `name` given as a text: the text itself, or,
// when the text is a whole line of a header of that name ("Name: value",
// "name:value", the name compared without letter case), its value part.
std::string HeaderValueOf(std::string_view text, std::string_view name);

// Declares the class name and a Clone that copies through the class's own
// copy constructor.
#define SIPPARSER_HEADER_CLASS(cls)                                                            \
 public:                                                                                       \
  const char* GetClass() const override { return #cls; }                                       \
  std::unique_ptr<::SIPParser::SIPHeader> Clone() const override { return std::make_unique<cls>(*this); }   \
  std::shared_ptr<::SIPParser::SIPHeader> CloneShared() const override { return std::make_shared<cls>(*this); }

}  // namespace SIPParser
