/*
 * Implements a list of route headers, each owned through a unique pointer. Copying the list clones
 * every header; MakeCopy clones a route header as it is and builds one from any other comma-list
 * header by its name and entries; printing puts each header that has a value on its own line.
 */
#include "parser/SIPHeaderF.h"

#include "PrintText.h"

namespace SIPParser {

SIPHeaderFList::SIPHeaderFList(const SIPHeaderFList& other) { *this = other; }

SIPHeaderFList& SIPHeaderFList::operator=(const SIPHeaderFList& other) {
  if (this == &other) return *this;
  std::vector<HeaderPtr> copy;
  copy.reserve(other.m_headers.size());
  // The clones go into a separate vector, and m_headers is replaced only once all of them are
  // made.
  for (const auto& h : other.m_headers) copy.emplace_back(static_cast<SIPHeaderF*>(h->Clone().release()));
  m_headers = std::move(copy);
  return *this;
}

SIPHeaderFList::HeaderPtr SIPHeaderFList::MakeCopy(const SIPHeaderC& header) const {
  if (const auto* route = dynamic_cast<const SIPHeaderF*>(&header))
    return HeaderPtr(static_cast<SIPHeaderF*>(route->Clone().release()));
  return std::make_unique<SIPHeaderF>(header.GetName(), header);
}

SIPHeaderF* SIPHeaderFList::GetAt(std::size_t index) {
  return index < m_headers.size() ? m_headers[index].get() : nullptr;
}

const SIPHeaderF* SIPHeaderFList::GetAt(std::size_t index) const {
  return index < m_headers.size() ? m_headers[index].get() : nullptr;
}

void SIPHeaderFList::InsertAtTop(const SIPHeaderC& header) {
  // Inserting at the front shifts every later header by one place.
  m_headers.insert(m_headers.begin(), MakeCopy(header));
}

void SIPHeaderFList::Append(const SIPHeaderC& header) { m_headers.push_back(MakeCopy(header)); }

void SIPHeaderFList::AppendOwned(HeaderPtr header) { m_headers.push_back(std::move(header)); }

void SIPHeaderFList::MakeUnique() {
  // The headers are already owned by this list, so only their collections are detached, in place.
  for (auto& h : m_headers) h->Detach();
}

void SIPHeaderFList::PrintOn(std::ostream& strm) const { strm << AsString(); }

void SIPHeaderFList::AppendTo(std::string& out) const {
  AppendHeaderLines(out, m_headers.size(), [this](std::size_t i) -> const HeaderPtr& { return m_headers[i]; });
}

std::string SIPHeaderFList::AsString() const {
  std::string out;
  AppendTo(out);
  return out;
}

std::ostream& operator<<(std::ostream& strm, const SIPHeaderFList& list) {
  list.PrintOn(strm);
  return strm;
}

}  // namespace SIPParser
