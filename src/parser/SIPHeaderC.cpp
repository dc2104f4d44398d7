/*
 * Implements a comma-separated list header. EntryList keeps its first entry inline and moves
 * entries to a heap vector once a second one comes or more room is reserved. SIPHeaderC splits a
 * value into entries at commas outside quotes, keeps them in a list that copies may share until
 * DetachEntries, and prints them joined by ", ". SIPHeaderCList holds a shared vector of such
 * headers and prints each one that has a value on its own line.
 */
#include "parser/SIPHeaderC.h"

#include <algorithm>

#include "PrintText.h"
#include "parser/MimeHeader.h"
#include "parser/MimeParam.h"
#include "TextView.h"
#include "platform/Strings.h"
#include "platform/Trace.h"

namespace SIPParser {

// Entries are copied one by one through push_back, so the copy is inline or spilled by the other's
// entry count, not by its room.
EntryList& EntryList::operator=(const EntryList& other) {
  if (this == &other) return *this;
  clear();
  reserve(other.m_size);
  for (const auto& entry : other) push_back(StringParam(entry));
  return *this;
}

// The source is left empty and unspilled, so it can be filled again.
EntryList& EntryList::operator=(EntryList&& other) noexcept {
  if (this == &other) return *this;
  m_first = std::move(other.m_first);
  m_heap = std::move(other.m_heap);
  m_size = other.m_size;
  m_spilled = other.m_spilled;
  other.m_first = StringParam();
  other.m_heap.clear();
  other.m_size = 0;
  other.m_spilled = false;
  return *this;
}

// Moves the inline entry, if any, to the front of a fresh heap vector. Both callers reach it only
// while the list is unspilled, so no heap entries are lost by the clear.
void EntryList::Spill(std::size_t capacity) {
  m_heap.clear();
  m_heap.reserve(capacity);
  if (m_size == 1) m_heap.push_back(std::move(m_first));
  m_first = StringParam();
  m_spilled = true;
}

// One entry always fits inline: reserve(1) on an unspilled list changes nothing, while reserve(2)
// spills it.
void EntryList::reserve(std::size_t n) {
  if (m_spilled)
    m_heap.reserve(n);
  else if (n > 1)
    Spill(n);
}

void EntryList::push_back(StringParam&& entry) {
  // The first entry of an unspilled list goes inline; the second spills with room for two. After
  // clear a list starts inline again.
  if (!m_spilled && m_size == 0) {
    m_first = std::move(entry);
  } else {
    if (!m_spilled) Spill(2);
    m_heap.push_back(std::move(entry));
  }
  ++m_size;
}

void EntryList::clear() {
  m_first = StringParam();
  m_heap.clear();
  m_size = 0;
  m_spilled = false;
}

SIPHeaderC::SIPHeaderC(std::string name) : m_entries(std::make_shared<Entries>()) { m_name = std::move(name); }

SIPHeaderC::SIPHeaderC(std::string name, const MimeHeader& line) : SIPHeaderC(std::move(name)) { Parse(line); }

SIPHeaderC::SIPHeaderC(std::string name, const HeaderLine& line) : SIPHeaderC(std::move(name)) {
  ParseValue(line.value);
}

SIPHeaderC::SIPHeaderC(std::string name, std::string_view text) : SIPHeaderC(std::move(name)) { Parse(text); }

SIPHeaderC::SIPHeaderC(std::string /*name*/, const SIPHeaderC& other) : SIPHeaderC(other) {}

void SIPHeaderC::Parse(const MimeHeader& line) { ParseValue(line.GetValue()); }

void SIPHeaderC::Parse(std::string_view text) { ParseValue(HeaderValueOf(text, m_name)); }

void SIPHeaderC::ParseValue(std::string_view value) {
  // value may point into m_value, which is rewritten at the end by assign or UpdateValue, so it is
  // copied first and read from the copy.
  if (value.data() >= m_value.data() && value.data() <= m_value.data() + m_value.size()) {
    ParseValue(std::string(value));  // a view of this header's own value
    return;
  }
  m_entries->clear();
  // A comma inside a quoted display name, a quoted parameter value or a URI
  // in angle brackets does not end an entry. The pieces of a usual line are
  // found first, so that the entries are made in room of their exact size.
  constexpr std::size_t kFew = 16;
  // count keeps growing past kFew, so reserve below gets the full number of pieces even when the
  // views are not kept and the value is split a second time.
  std::string_view pieces[kFew];
  std::size_t count = 0;
  detail::ForEachOutsideQuotes(value, ',', [&](std::string_view piece) {
    if (count < kFew) pieces[count] = piece;
    ++count;
  });
  auto add = [this](std::string_view piece) {
    StringParam entry(piece);
    // A piece whose entry text is empty makes no entry, so the list can be shorter than count.
    if (!entry.GetText().empty()) m_entries->push_back(std::move(entry));
  };
  m_entries->reserve(count);
  if (count <= kFew) {
    for (std::size_t i = 0; i < count; ++i) add(pieces[i]);
  } else {
    detail::ForEachOutsideQuotes(value, ',', add);
  }
  // A value already written as the entries print ("a, b, c") is taken as it
  // is instead of being built again.
  if (PrintsAs(value))
    m_value.assign(value);
  else
    UpdateValue();
}

// True only when value is the entries' texts joined by exactly ", " with nothing after: entries
// "a" and "b" match "a, b" but not "a,b". An entry with a break before or after it never matches,
// and an empty list matches only an empty value.
bool SIPHeaderC::PrintsAs(std::string_view value) const {
  std::size_t at = 0;
  for (const auto& entry : *m_entries) {
    if (entry.HasBreakBefore() || entry.HasBreakAfter()) return false;
    if (at > 0) {
      if (value.substr(at, 2) != ", ") return false;
      at += 2;
    }
    const std::string& text = entry.GetText();
    if (value.substr(at, text.size()) != text) return false;
    at += text.size();
  }
  return at == value.size();
}

void SIPHeaderC::AddEntry(std::string_view text) { m_entries->emplace_back(text); }

std::string SIPHeaderC::GetEntry(std::size_t index) const {
  // An index past the end is traced and gives an empty string, which GetRouteURI takes as no
  // entry.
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

void SIPHeaderC::DetachEntries() {
  // A list no other header holds is already this header's own.
  if (m_entries.use_count() != 1) m_entries = std::make_shared<Entries>(*m_entries);
}

void SIPHeaderC::AppendEntries(std::string& out) const {
  std::size_t size = 0;
  // Each entry counts 2 more for the ", ", two more in all than is printed.
  for (const auto& entry : *m_entries) size += entry.GetText().size() + 2;
  out.reserve(out.size() + size);
  AppendJoined(out, *m_entries, ", ");
}

std::string SIPHeaderC::BuildValue() const {
  std::string out;
  AppendEntries(out);
  return out;
}

bool SIPHeaderC::HasValue() const {
  // An entry list with one entry, or none, has a value only when some entry has text or a break;
  // AppendHeaderLines skips a header for which this is false.
  if (m_entries->size() >= 2) return true;  // the ", " at least
  for (const auto& entry : *m_entries)
    if (!entry.GetText().empty() || entry.HasBreakBefore() || entry.HasBreakAfter()) return true;
  return false;
}

void SIPHeaderC::AppendTo(std::string& out) const {
  if (!m_name.empty()) {
    out += m_name;
    out += ": ";
  }
  AppendEntries(out);
}

SIPHeaderCList::SIPHeaderCList() : m_headers(std::make_shared<Headers>()) {}

// Append stores a copy made by MakeCopy; AppendOwned keeps the pointer it is given.
void SIPHeaderCList::Append(const SIPHeaderC& header) { m_headers->PushBack(MakeCopy(header)); }

void SIPHeaderCList::AppendOwned(HeaderPtr header) { m_headers->PushBack(std::move(header)); }

SIPHeaderC* SIPHeaderCList::GetAt(std::size_t index) {
  return index < m_headers->Size() ? m_headers->At(index).get() : nullptr;
}

const SIPHeaderC* SIPHeaderCList::GetAt(std::size_t index) const {
  return index < m_headers->Size() ? m_headers->At(index).get() : nullptr;
}

void SIPHeaderCList::MakeUnique() {
  // The clones, each detached, go into a new vector, so nothing is shared with a list this one was
  // copied from; the old vector is let go, not changed.
  auto copy = std::make_shared<Headers>();
  copy->Reserve(m_headers->Size());
  for (std::size_t i = 0; i < m_headers->Size(); ++i) {
    HeaderPtr clone = std::static_pointer_cast<SIPHeaderC>(m_headers->At(i)->CloneShared());
    clone->Detach();
    copy->PushBack(std::move(clone));
  }
  m_headers = std::move(copy);
}

void SIPHeaderCList::PrintOn(std::ostream& strm) const { strm << AsString(); }

void SIPHeaderCList::AppendTo(std::string& out) const {
  AppendHeaderLines(out, m_headers->Size(), [this](std::size_t i) -> const HeaderPtr& { return m_headers->At(i); });
}

std::string SIPHeaderCList::AsString() const {
  std::string out;
  AppendTo(out);
  return out;
}

std::ostream& operator<<(std::ostream& strm, const SIPHeaderCList& list) {
  list.PrintOn(strm);
  return strm;
}

}  // namespace SIPParser
