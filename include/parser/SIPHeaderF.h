// Route-type headers (Route, Record-Route, Path): comma lists of route
// entries, and the list of such header lines that a message holds.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "parser/SIPHeaderC.h"

namespace SIPParser {

class SIPHeaderF : public SIPHeaderC {
  SIPPARSER_HEADER_CLASS(SIPHeaderF)
 public:
  explicit SIPHeaderF(std::string name = std::string()) : SIPHeaderC(std::move(name)) {}
  // Takes over the other's name, value and entries (shared).
  SIPHeaderF(std::string name, const SIPHeaderC& other) : SIPHeaderC(std::move(name), other) {}
  SIPHeaderF(std::string name, std::string_view text) : SIPHeaderC(std::move(name), text) {}
  SIPHeaderF(std::string name, const MimeHeader& line) : SIPHeaderC(std::move(name), line) {}
  SIPHeaderF(std::string name, const HeaderLine& line) : SIPHeaderC(std::move(name), line) {}
  SIPHeaderF(const SIPHeaderF&) = default;
  SIPHeaderF& operator=(const SIPHeaderF&) = default;
  SIPHeaderF(SIPHeaderF&&) noexcept = default;
  SIPHeaderF& operator=(SIPHeaderF&&) noexcept = default;
};

// The header lines of one route-type name. Copies hold clones of the
// headers (each clone still shares its entries with its source).
class SIPHeaderFList {
 public:
  using HeaderPtr = std::unique_ptr<SIPHeaderF>;

  SIPHeaderFList() = default;
  SIPHeaderFList(const SIPHeaderFList& other);
  SIPHeaderFList& operator=(const SIPHeaderFList& other);
  SIPHeaderFList(SIPHeaderFList&&) noexcept = default;
  SIPHeaderFList& operator=(SIPHeaderFList&&) noexcept = default;
  virtual ~SIPHeaderFList() = default;

  virtual const char* GetClass() const { return "SIPHeaderFList"; }
  virtual std::unique_ptr<SIPHeaderFList> Clone() const { return std::make_unique<SIPHeaderFList>(*this); }

  // The header at the index, or nullptr past the end.
  SIPHeaderF* GetAt(std::size_t index);
  const SIPHeaderF* GetAt(std::size_t index) const;
  std::size_t GetSize() const { return m_headers.size(); }
  bool IsEmpty() const { return m_headers.empty(); }
  // A copy of the header becomes the first element.
  void InsertAtTop(const SIPHeaderC& header);
  // A copy of the header becomes the last element.
  void Append(const SIPHeaderC& header);
  // The header itself becomes the last element.
  void AppendOwned(HeaderPtr header);
  void RemoveAll() { m_headers.clear(); }
  // Gives every header of the list collections of its own, so that the list
  // shares nothing with the lists its headers were cloned from.
  void MakeUnique();

  // Every header with a non-empty body, separated by CRLF.
  void PrintOn(std::ostream& strm) const;
  std::string AsString() const;
  // Appends the PrintOn text to out.
  void AppendTo(std::string& out) const;

 protected:
  virtual HeaderPtr MakeCopy(const SIPHeaderC& header) const;

  std::vector<HeaderPtr> m_headers;
};

std::ostream& operator<<(std::ostream& strm, const SIPHeaderFList& list);

}  // namespace SIPParser
