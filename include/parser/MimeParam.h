// One name=value parameter of a header or a URI, and the collections that
// hold them: a list in text order and a dictionary keyed without letter case.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace SIPParser {

class MimeParam {
 public:
  MimeParam() = default;
  MimeParam(std::string name, std::string value);
  // Reads "name=value"; see Parse.
  explicit MimeParam(std::string_view text);

  // "name=value": the name is the text before the first "=", the value all of
  // the rest (further "=" included), both trimmed. A text without "=" or with
  // nothing before it keeps an empty name and the whole text as value. A CRLF
  // in the name or value (only a text built by the program can hold one) is
  // taken out and sets the line-break flag before or after; any other text,
  // whatever it spells, stays text.
  void Parse(std::string_view text);

  // [CRLF TAB] name ["=" value] [CRLF TAB]
  void PrintOn(std::ostream& strm) const;
  std::string AsString() const;
  // Appends the printed form to out.
  void AppendTo(std::string& out) const;

  const std::string& GetName() const { return m_name; }
  const std::string& GetValue() const { return m_value; }
  void SetName(std::string name) { m_name = std::move(name); }
  void SetValue(std::string value) { m_value = std::move(value); }
  bool HasBreakBefore() const { return m_breakBefore; }
  bool HasBreakAfter() const { return m_breakAfter; }

 private:
  std::string m_name;
  std::string m_value;
  bool m_breakBefore = false;
  bool m_breakAfter = false;

  friend class MimeParamDict;
};

std::ostream& operator<<(std::ostream& strm, const MimeParam& param);

using MimeParamList = std::vector<MimeParam>;

// Parameters keyed by name without regard to letter case. Iteration follows
// the order in which names were first stored, so a parsed text prints back in
// its own order.
class MimeParamDict {
 public:
  using iterator = MimeParam*;
  using const_iterator = const MimeParam*;

  MimeParamDict() = default;
  MimeParamDict(const MimeParamDict& other);
  MimeParamDict& operator=(const MimeParamDict& other);
  MimeParamDict(MimeParamDict&& other) noexcept;
  MimeParamDict& operator=(MimeParamDict&& other) noexcept;
  ~MimeParamDict() = default;

  MimeParam* Find(std::string_view name);
  const MimeParam* Find(std::string_view name) const;
  bool Contains(std::string_view name) const { return Find(name) != nullptr; }
  // Copies the value of the named parameter; false (value untouched) when absent.
  bool Get(std::string_view name, std::string& value) const;
  // Stores under the parameter's name; an existing entry of that name is replaced.
  void Store(const MimeParam& param);
  void Store(MimeParam&& param);
  // Makes room for n parameters.
  void Reserve(std::size_t n);
  // Adds name=value, or replaces an existing entry's name and value only when
  // overwrite is set.
  void Set(std::string_view name, std::string_view value, bool overwrite = true);
  bool Remove(std::string_view name);
  void Clear();

  std::size_t GetSize() const { return m_size; }
  bool IsEmpty() const { return m_size == 0; }
  iterator begin() { return Data(); }
  iterator end() { return Data() + m_size; }
  const_iterator begin() const { return Data(); }
  const_iterator end() const { return Data() + m_size; }

 private:
  // The first parameters (as many as a Via with branch, rport and received
  // holds) are held in place; more move to the heap.
  static constexpr std::size_t kInPlace = 3;

  MimeParam* Data() { return m_spilled ? m_heap.data() : m_inPlace; }
  const MimeParam* Data() const { return m_spilled ? m_heap.data() : m_inPlace; }
  void Spill(std::size_t capacity);
  void Append(MimeParam&& param);
  // Appends name=value, built in its place; the name must not be stored yet.
  void AppendNew(std::string_view name, std::string_view value);

  friend void ParseParameterDictionary(std::string_view text, MimeParamDict& dict, char separator, bool keepFlags);

  MimeParam m_inPlace[kInPlace];
  std::vector<MimeParam> m_heap;
  std::size_t m_size = 0;
  bool m_spilled = false;
};

// Splits text at the separator where it stands outside double quotes (with
// backslash escapes) and angle brackets, into non-empty pieces.
std::vector<std::string> SplitOutsideQuotes(std::string_view text, char separator);

// Empties the collection, splits text at the separator (outside quotes and,
// for a list, angle brackets) and stores every piece that contains "=" as a
// MimeParam. The text is taken as a value: it is not cut at a header name.
// With keepFlags, a piece without "=" (";lr", ";rport") is kept as a
// parameter with that name and no value instead of being dropped; so is,
// always, one that holds a quote or an angle bracket (the rest would split
// otherwise when what prints is read again: a list keeps it as a parameter
// without a name, the piece its value). (Angle
// brackets guard nothing in a dictionary: a later parameter replacing an
// earlier one of its name could take a bracket out of the printed text, and
// the rest would then split otherwise when read again.)
void ParseParameterList(std::string_view text, MimeParamList& list, char separator);
void ParseParameterDictionary(std::string_view text, MimeParamDict& dict, char separator, bool keepFlags = false);

}  // namespace SIPParser
