// Contact headers: a comma list of contact entries, each of which reads as
// a name-address (ContactURI).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "parser/SIPHeaderB.h"
#include "parser/SIPHeaderC.h"

namespace SIPParser {

// One contact entry: [display name] <URI> [;parameters], with no header name.
class ContactURI : public SIPHeaderB {
  SIPPARSER_HEADER_CLASS(ContactURI)
 public:
  ContactURI() = default;
  explicit ContactURI(std::string_view text) { Parse(text); }
  ContactURI(const SIPURI& uri, std::string displayName);
  // Copies share the parameters with their source, as in the family.
  ContactURI(const ContactURI&) = default;
  ContactURI& operator=(const ContactURI&) = default;
  ContactURI(ContactURI&&) noexcept = default;
  ContactURI& operator=(ContactURI&&) noexcept = default;


 protected:
  // ["display name"] " <" URI ">" [;parameters]: the display name is quoted
  // (its quotes and backslashes escaped) unless it already begins with a
  // quote and reads back as it is.
  bool PrintsAsEntry() const override { return true; }
};

class Contact : public SIPHeaderC {
  SIPPARSER_HEADER_CLASS(Contact)
 public:
  Contact() : SIPHeaderC("Contact") {}
  // Name "Contact", the other's value and a copy of its entries of its own.
  explicit Contact(const SIPHeaderC& other);
  explicit Contact(std::string_view text) : SIPHeaderC("Contact", text) {}
  explicit Contact(const MimeHeader& line) : SIPHeaderC("Contact", line) {}
  explicit Contact(const HeaderLine& line) : SIPHeaderC("Contact", line) {}
  // Copies are independent: the entries are copied, not shared.
  Contact(const Contact& other);
  Contact& operator=(const Contact& other);
  // A moved Contact takes the other's entries.
  Contact(Contact&& other) noexcept = default;
  Contact& operator=(Contact&& other) noexcept = default;

  // Reads the entry at the index as a contact; false when it is empty or
  // there is no such entry.
  bool GetContactURI(ContactURI& contact, std::size_t index) const;
  // Appends the printed contact as a new entry and rebuilds the value.
  void AppendURI(const ContactURI& contact);
  // True for the "*" of an un-REGISTER.
  bool IsWildcard() const;
};

// The Contact lines of a message, one Contact per line.
using ContactList = SIPHeaderCListOf<Contact>;

}  // namespace SIPParser
