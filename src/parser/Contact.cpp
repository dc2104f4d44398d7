#include "parser/Contact.h"

#include "platform/Strings.h"

namespace SIPParser {

ContactURI::ContactURI(const SIPURI& uri, std::string displayName) {
  m_uri = uri;
  m_displayName = std::move(displayName);
  UpdateValue();
}

Contact::Contact(const SIPHeaderC& other) : SIPHeaderC(other) {
  m_name = "Contact";
  DetachEntries();
}

Contact::Contact(const Contact& other) : SIPHeaderC(other) { DetachEntries(); }

Contact& Contact::operator=(const Contact& other) {
  if (this == &other) return *this;
  SIPHeaderC::operator=(other);
  DetachEntries();
  return *this;
}

bool Contact::GetContactURI(ContactURI& contact, std::size_t index) const {
  if (index >= GetSize()) return !GetEntry(index).empty();  // traces the bad index
  const std::string& text = GetEntries()[index].GetText();
  if (text.empty()) return false;
  // The entry is already a value: a ": " inside a display name is not a
  // header name.
  ContactURI entry;
  entry.ParseValue(text);
  contact = std::move(entry);
  return true;
}

void Contact::AppendURI(const ContactURI& contact) {
  AddEntry(plat::Trim(contact.AsString()));
  UpdateValue();
}

bool Contact::IsWildcard() const { return GetSize() == 1 && GetEntry(0) == "*"; }

}  // namespace SIPParser
