// Name-address headers: an optional display name, a URI, and header
// parameters (From, To, Refer-To, Reply-To, Contact entries, Via).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "parser/MimeParam.h"
#include "parser/SIPHeader.h"
#include "parser/SIPURI.h"

namespace SIPParser {

class SIPHeaderB : public SIPHeader {
  SIPPARSER_HEADER_CLASS(SIPHeaderB)
 public:
  explicit SIPHeaderB(std::string name = std::string());
  // The line's value, parsed.
  SIPHeaderB(std::string name, const MimeHeader& line);
  SIPHeaderB(std::string name, const HeaderLine& line);
  // The text as value (or the value part of a whole line of this header's
  // name), parsed.
  SIPHeaderB(std::string name, std::string_view text);
  // Display name, value, parameters, URI and angle flag of the other; the
  // parameters stay shared with it.
  SIPHeaderB(std::string name, const SIPHeaderB& other);
  // The URI and display name, and the parameter "tag" when tag is not empty.
  SIPHeaderB(std::string name, const SIPURI& uri, std::string displayName, std::string_view tag);
  // Copies share the parameter collection with their source: a parameter
  // added or changed on either is seen by both.
  SIPHeaderB(const SIPHeaderB&) = default;
  SIPHeaderB& operator=(const SIPHeaderB&) = default;
  SIPHeaderB(SIPHeaderB&&) noexcept = default;
  SIPHeaderB& operator=(SIPHeaderB&&) noexcept = default;

  void Parse(const MimeHeader& line);
  void Parse(std::string_view text);
  // Reads a value text: [display name] <URI> [;parameters], or URI [;parameters].
  // An address that would print in a form reading back into another display
  // name, URI or parameters is refused: the header then holds no address
  // (empty display name and URI, no parameters), IsReadable is false, and it
  // prints the text as it came (control characters blanked), followed by any
  // parameter added since.
  void ParseValue(std::string_view value);
  // False after a refused reading, until a URI or display name is set.
  bool IsReadable() const { return !m_refusedText; }

  // Copies display name, name, value, URI and angle flag, and comes to share
  // the other's parameters.
  void Assign(const SIPHeaderB& other);

  bool GetParameter(std::string_view name, std::string& value) const;
  // Adds the parameter, or replaces an existing one only when overwrite is set.
  void AddParameter(std::string_view name, std::string_view value, bool overwrite = false);
  void SetParameter(std::string_view name, std::string_view value) { AddParameter(name, value, true); }
  bool RemoveParameter(std::string_view name);
  const MimeParamDict& GetParameters() const { return *m_params; }
  MimeParamDict& GetParameters() { return *m_params; }
  // Gives this header a collection of its own, equal to the shared one.
  void DetachParameters();
  void Detach() override { DetachParameters(); }

  const SIPURI& GetURI() const { return m_uri; }
  SIPURI& GetURI() { return m_uri; }
  void SetURI(const SIPURI& uri) {
    m_uri = uri;
    m_refusedText.reset();
  }
  const std::string& GetDisplayName() const { return m_displayName; }
  void SetDisplayName(std::string name) {
    m_displayName = std::move(name);
    m_refusedText.reset();
  }
  bool HasAngleBrackets() const { return m_angle; }
  void SetAngleBrackets(bool on) { m_angle = on; }

  void AppendTo(std::string& out) const override;
  std::string BuildValue() const override;

 protected:
  // True for a contact entry: its display name is always quoted and its URI
  // always in angle brackets.
  virtual bool PrintsAsEntry() const { return false; }
  // ";" and each parameter.
  void AppendParameters(std::string& out) const;
  // [display name " <" | bareOpen] URI [">"] and the parameters, in the form
  // of a header value or (entry) of a contact entry. A header value writes
  // the brackets with a display name, parameters, the angle flag, or a URI
  // that would not read back without them.
  void AppendAddress(std::string& out, const char* bareOpen, bool entry) const;
  void AppendAddress(std::string& out, const char* bareOpen) const {
    AppendAddress(out, bareOpen, PrintsAsEntry());
  }

  std::shared_ptr<MimeParamDict> m_params;
  SIPURI m_uri;
  std::string m_displayName;
  bool m_angle = false;
  // The text of a refused reading, printed in place of the address.
  std::optional<std::string> m_refusedText;

 private:
  // The reading itself, without the check that the address reads back.
  void ReadAddress(std::string_view value);
  // True when the printed form of this address reads back into the same
  // URI and parameters, and prints the same again.
  bool ReadsBack(const std::string& printed) const;
};

}  // namespace SIPParser
