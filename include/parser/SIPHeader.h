// The base of every header class: a name, the value text after the colon,
// and UpdateValue, which rebuilds the value text from a family's fields.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace SIPParser {

class MimeHeader;

class SIPHeader {
 public:
  SIPHeader() = default;
  // Name and value of the line.
  explicit SIPHeader(const MimeHeader& line);
  // The given name; the value is the value part of the text read as a header
  // line, so "abc", "Call-ID: abc" and "Call-ID:abc" all give "abc".
  SIPHeader(std::string name, std::string_view text);
  SIPHeader(const SIPHeader&) = default;
  SIPHeader& operator=(const SIPHeader&) = default;
  virtual ~SIPHeader() = default;

  // The class name of the header's own class ("SIPHeader", "Via", "CallId").
  virtual const char* GetClass() const { return "SIPHeader"; }
  // A copy of the same class; which inner collections it shares with this
  // header is decided by the family.
  virtual std::unique_ptr<SIPHeader> Clone() const { return std::make_unique<SIPHeader>(*this); }

  // name ": " value (the name part only when there is a name).
  virtual void PrintOn(std::ostream& strm) const;
  std::string AsString() const;

  // The value text as the structured fields give it now, without storing it.
  virtual std::string BuildValue() const { return m_value; }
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
  std::string m_name;
  std::string m_value;
};

std::ostream& operator<<(std::ostream& strm, const SIPHeader& header);

// The value part of a text read as a header line ("Name: value" gives
// "value"; a bare value stays whole).
std::string HeaderValueOf(std::string_view text);

// Declares the class name and a Clone that copies through the class's own
// copy constructor.
#define SIPPARSER_HEADER_CLASS(cls)                                                            \
 public:                                                                                       \
  const char* GetClass() const override { return #cls; }                                       \
  std::unique_ptr<::SIPParser::SIPHeader> Clone() const override { return std::make_unique<cls>(*this); }

}  // namespace SIPParser
