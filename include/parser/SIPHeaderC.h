// Comma-list headers (Accept, Allow, Supported, Contact, ...) and the list
// of such header lines that a message holds for one name.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "parser/RouteURI.h"
#include "parser/SIPHeader.h"
#include "parser/StringParam.h"

namespace SIPParser {

// The entries of a comma-list header, in order, the first held in place: a
// line of one entry needs no room of its own for it.
class EntryList {
 public:
  using value_type = StringParam;
  using iterator = StringParam*;
  using const_iterator = const StringParam*;

  EntryList() = default;
  EntryList(const EntryList& other) { *this = other; }
  EntryList& operator=(const EntryList& other);
  EntryList(EntryList&& other) noexcept { *this = std::move(other); }
  EntryList& operator=(EntryList&& other) noexcept;
  ~EntryList() = default;

  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  StringParam& operator[](std::size_t index) { return Data()[index]; }
  const StringParam& operator[](std::size_t index) const { return Data()[index]; }
  iterator begin() { return Data(); }
  iterator end() { return Data() + m_size; }
  const_iterator begin() const { return Data(); }
  const_iterator end() const { return Data() + m_size; }

  void reserve(std::size_t n);
  void push_back(StringParam&& entry);
  void push_back(const StringParam& entry) { push_back(StringParam(entry)); }
  void emplace_back(std::string_view text) { push_back(StringParam(text)); }
  void clear();

 private:
  StringParam* Data() { return m_spilled ? m_heap.data() : &m_first; }
  const StringParam* Data() const { return m_spilled ? m_heap.data() : &m_first; }
  // Moves the entries to the heap, with room for `capacity`.
  void Spill(std::size_t capacity);

  StringParam m_first;
  std::vector<StringParam> m_heap;
  std::size_t m_size = 0;
  bool m_spilled = false;
};

class SIPHeaderC : public SIPHeader {
  SIPPARSER_HEADER_CLASS(SIPHeaderC)
 public:
  using Entries = EntryList;

  explicit SIPHeaderC(std::string name = std::string());
  SIPHeaderC(std::string name, const MimeHeader& line);
  SIPHeaderC(std::string name, const HeaderLine& line);
  SIPHeaderC(std::string name, std::string_view text);
  // Takes over the other's name, value and entries; the entries stay shared.
  SIPHeaderC(std::string name, const SIPHeaderC& other);
  // Copies share the entry list with their source.
  SIPHeaderC(const SIPHeaderC&) = default;
  SIPHeaderC& operator=(const SIPHeaderC&) = default;
  SIPHeaderC(SIPHeaderC&&) noexcept = default;
  SIPHeaderC& operator=(SIPHeaderC&&) noexcept = default;

  // Splits the value at commas that stand outside quoted strings and angle
  // brackets; every non-blank piece becomes one trimmed entry.
  void Parse(const MimeHeader& line);
  void Parse(std::string_view text);
  void ParseValue(std::string_view value);

  // Appends one entry (the value text is not rebuilt).
  void AddEntry(std::string_view text);
  // The trimmed text of an entry; an index past the last entry gives the
  // empty text (and a trace line).
  std::string GetEntry(std::size_t index) const;
  // Reads an entry as a route; false when the entry is empty or absent.
  bool GetRouteURI(RouteURI& route, std::size_t index) const;
  std::size_t GetSize() const { return m_entries->size(); }
  const Entries& GetEntries() const { return *m_entries; }
  Entries& GetEntries() { return *m_entries; }
  // Gives this header an entry list of its own, equal to the shared one.
  void DetachEntries();
  void Detach() override { DetachEntries(); }

  void AppendTo(std::string& out) const override;
  std::string BuildValue() const override;
  bool HasValue() const override;

 protected:
  // Appends the entries, separated by ", ", to out.
  void AppendEntries(std::string& out) const;
  // True when the entries print as exactly the given value.
  bool PrintsAs(std::string_view value) const;

  std::shared_ptr<Entries> m_entries;
};

// The header lines of one comma-list name, one header object per line.
// Copies share the header objects.
class SIPHeaderCList {
 public:
  using HeaderPtr = std::shared_ptr<SIPHeaderC>;

  SIPHeaderCList();
  SIPHeaderCList(const SIPHeaderCList&) = default;
  SIPHeaderCList& operator=(const SIPHeaderCList&) = default;
  virtual ~SIPHeaderCList() = default;

  virtual const char* GetClass() const { return "SIPHeaderCList"; }
  virtual std::unique_ptr<SIPHeaderCList> Clone() const { return std::make_unique<SIPHeaderCList>(*this); }

  // Appends a copy of the header, made as the list's own header class.
  void Append(const SIPHeaderC& header);
  // Appends the header itself, which must be of the list's own header class.
  void AppendOwned(HeaderPtr header);
  // The header at the index, or nullptr past the end.
  SIPHeaderC* GetAt(std::size_t index);
  const SIPHeaderC* GetAt(std::size_t index) const;
  std::size_t GetSize() const { return m_headers->Size(); }
  bool IsEmpty() const { return m_headers->Size() == 0; }
  void RemoveAll() { m_headers->Clear(); }
  // A list of its own holding copies of the headers that share nothing with
  // them (each with collections of its own).
  void MakeUnique();

  // Every header with a non-empty body, separated by CRLF (none after the
  // last one printed).
  void PrintOn(std::ostream& strm) const;
  std::string AsString() const;
  // Appends the PrintOn text to out.
  void AppendTo(std::string& out) const;

 protected:
  // The headers of a list, the first held in place: a name on one line
  // takes no further allocation.
  class Headers {
   public:
    std::size_t Size() const { return m_size; }
    const HeaderPtr& At(std::size_t index) const { return index == 0 ? m_first : m_rest[index - 1]; }
    void Reserve(std::size_t n) { m_rest.reserve(n > 0 ? n - 1 : 0); }
    void PushBack(HeaderPtr header) {
      if (m_size == 0)
        m_first = std::move(header);
      else
        m_rest.push_back(std::move(header));
      ++m_size;
    }
    void Clear() {
      m_first.reset();
      m_rest.clear();
      m_size = 0;
    }

   private:
    HeaderPtr m_first;
    std::vector<HeaderPtr> m_rest;
    std::size_t m_size = 0;
  };

  virtual HeaderPtr MakeCopy(const SIPHeaderC& header) const { return std::make_shared<SIPHeaderC>(header); }

  std::shared_ptr<Headers> m_headers;
};

std::ostream& operator<<(std::ostream& strm, const SIPHeaderCList& list);

// A comma-list header list whose elements are of the header class H.
template <class H>
class SIPHeaderCListOf : public SIPHeaderCList {
 public:
  const char* GetClass() const override { return "SIPHeaderCList"; }
  std::unique_ptr<SIPHeaderCList> Clone() const override { return std::make_unique<SIPHeaderCListOf>(*this); }

  H* GetAt(std::size_t index) { return static_cast<H*>(SIPHeaderCList::GetAt(index)); }
  const H* GetAt(std::size_t index) const { return static_cast<const H*>(SIPHeaderCList::GetAt(index)); }

 protected:
  HeaderPtr MakeCopy(const SIPHeaderC& header) const override { return std::make_shared<H>(header); }
};

}  // namespace SIPParser
