#include "parser/SIPHeaderC.h"

#include "PrintText.h"
#include "parser/MimeHeader.h"
#include "parser/MimeParam.h"
#include "platform/Strings.h"
#include "platform/Trace.h"

namespace SIPParser {

SIPHeaderC::SIPHeaderC(std::string name) : m_entries(std::make_shared<Entries>()) { m_name = std::move(name); }

SIPHeaderC::SIPHeaderC(std::string name, const MimeHeader& line) : SIPHeaderC(std::move(name)) { Parse(line); }

SIPHeaderC::SIPHeaderC(std::string name, std::string_view text) : SIPHeaderC(std::move(name)) { Parse(text); }

SIPHeaderC::SIPHeaderC(std::string /*name*/, const SIPHeaderC& other) : SIPHeaderC(other) {}

void SIPHeaderC::Parse(const MimeHeader& line) { ParseValue(line.GetValue()); }

void SIPHeaderC::Parse(std::string_view text) { ParseValue(HeaderValueOf(text, m_name)); }

void SIPHeaderC::ParseValue(std::string_view value) {
  m_entries->clear();
  // A comma inside a quoted display name, a quoted parameter value or a URI
  // in angle brackets does not end an entry.
  for (const auto& piece : SplitOutsideQuotes(value, ",")) {
    StringParam entry(piece);
    if (!entry.GetText().empty()) m_entries->push_back(std::move(entry));
  }
  UpdateValue();
}

void SIPHeaderC::AddEntry(std::string_view text) { m_entries->emplace_back(text); }

std::string SIPHeaderC::GetEntry(std::size_t index) const {
  if (index >= m_entries->size()) {
    PLAT_TRACE(1, "*** INVALID INDEX *** SIPHeaderC::GetEntry()");
    return std::string();
  }
  return (*m_entries)[index].GetText();
}

bool SIPHeaderC::GetRouteURI(RouteURI& route, std::size_t index) const {
  std::string text = GetEntry(index);
  if (text.empty()) return false;
  route.Parse(text);
  return true;
}

void SIPHeaderC::DetachEntries() { m_entries = std::make_shared<Entries>(*m_entries); }

std::string SIPHeaderC::BuildValue() const {
  std::string out;
  AppendJoined(out, *m_entries, ", ");
  return out;
}

void SIPHeaderC::PrintOn(std::ostream& strm) const {
  std::string out;
  if (!m_name.empty()) out = m_name + ": ";
  AppendJoined(out, *m_entries, ", ");
  strm << out;
}

SIPHeaderCList::SIPHeaderCList() : m_headers(std::make_shared<std::vector<HeaderPtr>>()) {}

void SIPHeaderCList::Append(const SIPHeaderC& header) { m_headers->push_back(MakeCopy(header)); }

SIPHeaderC* SIPHeaderCList::GetAt(std::size_t index) {
  return index < m_headers->size() ? (*m_headers)[index].get() : nullptr;
}

const SIPHeaderC* SIPHeaderCList::GetAt(std::size_t index) const {
  return index < m_headers->size() ? (*m_headers)[index].get() : nullptr;
}

void SIPHeaderCList::MakeUnique() {
  auto copy = std::make_shared<std::vector<HeaderPtr>>();
  copy->reserve(m_headers->size());
  for (const auto& h : *m_headers) {
    std::unique_ptr<SIPHeader> clone = h->Clone();
    clone->Detach();
    copy->emplace_back(static_cast<SIPHeaderC*>(clone.release()));
  }
  m_headers = std::move(copy);
}

void SIPHeaderCList::PrintOn(std::ostream& strm) const { PrintHeaderLines(strm, *m_headers); }

std::string SIPHeaderCList::AsString() const { return PrintedText(*this); }

std::ostream& operator<<(std::ostream& strm, const SIPHeaderCList& list) {
  list.PrintOn(strm);
  return strm;
}

}  // namespace SIPParser
