/*
 * Reads, holds and prints the name=value parameters of header values. A MimeParam splits one piece
 * at its first '=', trims the name and the value, and records whether a CRLF stood before or after
 * them so that AppendTo can print the fold again. MimeParamDict holds its parameters in a fixed
 * in-place array and, once that array is full, moves them all to a vector, where they stay until
 * Clear. ParseParameterList and ParseParameterDictionary cut text at a separator outside quotes
 * and keep the pieces that matter; in a dictionary, a repeated name takes the place of the earlier
 * entry.
 */
#include "parser/MimeParam.h"

#include <algorithm>

#include "TextView.h"
#include "platform/Strings.h"

namespace SIPParser {

namespace {
constexpr std::string_view kLineBreak = "\r\n";

// The text without its line breaks, trimmed when there was one; `broken`
// tells whether there was. Only a real CRLF counts: a received line never
// holds one, so nothing read from the wire turns into a line break.
std::string TakeLineBreaks(std::string_view text, bool& broken) {
  broken = text.find(kLineBreak) != std::string_view::npos;
  if (!broken) return std::string(text);
  return plat::Trim(plat::ReplaceAll(text, kLineBreak, ""));
}

// A piece without "=" that holds a quote or an angle bracket is kept: left
// out of what prints, it would change how the rest splits when read again.
bool KeepsTheSplit(std::string_view piece) { return piece.find_first_of("\"<>") != std::string_view::npos; }
}  // namespace

MimeParam::MimeParam(std::string name, std::string value) : m_name(std::move(name)), m_value(std::move(value)) {}

MimeParam::MimeParam(std::string_view text) { Parse(text); }

void MimeParam::Parse(std::string_view text) {
  std::size_t eq = text.find('=');
  // Example: "tag=abc" gives name "tag" and value "abc"; "lr" has no '=' and gives an empty name
  // with value "lr".
  if (text.find(kLineBreak) == std::string_view::npos) {
    // No line break anywhere: the pieces are views of the text.
    m_breakBefore = false;
    m_breakAfter = false;
    std::string_view name =
        eq == std::string_view::npos ? std::string_view() : detail::TrimView(text.substr(0, eq));
    // A piece such as "=x" has no name, so the whole text "=x" becomes the value.
    if (name.empty()) {
      m_name.clear();
      m_value.assign(text);
    } else {
      m_name.assign(name);
      m_value.assign(detail::TrimView(text.substr(eq + 1)));
    }
    return;
  }
  std::string_view nameText = eq == std::string_view::npos ? std::string_view() : text.substr(0, eq);
  std::string name = TakeLineBreaks(nameText, m_breakBefore);
  name = plat::Trim(name);
  // With no name, any break is recorded only as breakAfter, because the whole text, name part
  // included, becomes the value.
  if (name.empty()) {
    m_name.clear();
    m_breakBefore = false;
    m_value = TakeLineBreaks(text, m_breakAfter);
  } else {
    m_name = std::move(name);
    m_value = plat::Trim(TakeLineBreaks(text.substr(eq + 1), m_breakAfter));
  }
}

void MimeParam::AppendTo(std::string& out) const {
  if (m_breakBefore) out += "\r\n\t";
  // A bare value (no name) prints as itself.
  out += m_name;
  // "tag"/"abc" prints "tag=abc", ""/"lr" prints "lr", and "lr"/"" also prints "lr", so a flag and
  // a bare value read back alike.
  if (!m_value.empty()) {
    if (!m_name.empty()) out += '=';
    out += m_value;
  }
  if (m_breakAfter) out += "\r\n\t";
}

void MimeParam::PrintOn(std::ostream& strm) const { strm << AsString(); }

std::string MimeParam::AsString() const {
  std::string out;
  AppendTo(out);
  return out;
}

std::ostream& operator<<(std::ostream& strm, const MimeParam& param) {
  param.PrintOn(strm);
  return strm;
}

MimeParamDict::MimeParamDict(const MimeParamDict& other)
    : m_heap(other.m_heap), m_size(other.m_size), m_spilled(other.m_spilled) {
  // When the other dictionary has spilled, its parameters live in m_heap and the in-place places
  // stay empty, so there is nothing more to copy.
  if (!m_spilled)
    for (std::size_t i = 0; i < m_size; ++i) m_inPlace[i] = other.m_inPlace[i];
}

MimeParamDict& MimeParamDict::operator=(const MimeParamDict& other) {
  if (this == &other) return *this;
  Clear();
  if (other.m_spilled) {
    m_heap = other.m_heap;
  } else {
    for (std::size_t i = 0; i < other.m_size; ++i) m_inPlace[i] = other.m_inPlace[i];
  }
  m_size = other.m_size;
  m_spilled = other.m_spilled;
  return *this;
}

MimeParamDict::MimeParamDict(MimeParamDict&& other) noexcept
    : m_heap(std::move(other.m_heap)), m_size(other.m_size), m_spilled(other.m_spilled) {
  if (!m_spilled)
    for (std::size_t i = 0; i < m_size; ++i) m_inPlace[i] = std::move(other.m_inPlace[i]);
  // Clearing the source leaves it empty and not spilled, which keeps its in-place invariant
  // intact.
  other.Clear();
}

MimeParamDict& MimeParamDict::operator=(MimeParamDict&& other) noexcept {
  if (this == &other) return *this;
  Clear();
  if (!other.m_spilled)
    for (std::size_t i = 0; i < other.m_size; ++i) m_inPlace[i] = std::move(other.m_inPlace[i]);
  m_heap = std::move(other.m_heap);
  m_size = other.m_size;
  m_spilled = other.m_spilled;
  other.Clear();
  return *this;
}

// Returns the first parameter whose name matches under EqualNoCase, so "Tag" also finds "tag".
MimeParam* MimeParamDict::Find(std::string_view name) {
  for (auto& p : *this)
    if (plat::EqualNoCase(p.GetName(), name)) return &p;
  return nullptr;
}

const MimeParam* MimeParamDict::Find(std::string_view name) const {
  for (const auto& p : *this)
    if (plat::EqualNoCase(p.GetName(), name)) return &p;
  return nullptr;
}

// When nothing matches, `value` is left unchanged.
bool MimeParamDict::Get(std::string_view name, std::string& value) const {
  const MimeParam* p = Find(name);
  if (p == nullptr) return false;
  value = p->GetValue();
  return true;
}

void MimeParamDict::Spill(std::size_t capacity) {
  m_heap.clear();
  m_heap.reserve(capacity);
  for (std::size_t i = 0; i < m_size; ++i) {
    m_heap.push_back(std::move(m_inPlace[i]));
    // The moved-from place is reset so that every in-place place holds an empty parameter after a
    // spill.
    m_inPlace[i] = MimeParam();
  }
  m_spilled = true;
}

void MimeParamDict::Reserve(std::size_t n) {
  if (m_spilled)
    m_heap.reserve(n);
  else if (n > kInPlace)
    Spill(n);
}

void MimeParamDict::Append(MimeParam&& param) {
  // The first append beyond the in-place room moves everything to the heap with twice that room
  // reserved.
  if (!m_spilled && m_size == kInPlace) Spill(2 * kInPlace);
  if (m_spilled)
    m_heap.push_back(std::move(param));
  else
    m_inPlace[m_size] = std::move(param);
  ++m_size;
}

void MimeParamDict::AppendNew(std::string_view name, std::string_view value) {
  if (!m_spilled && m_size == kInPlace) Spill(2 * kInPlace);
  // The slot is filled directly, with no temporary MimeParam; clearing the flags makes the
  // parameter print without line breaks.
  MimeParam& slot = m_spilled ? m_heap.emplace_back() : m_inPlace[m_size];
  slot.m_name.assign(name);
  slot.m_value.assign(value);
  slot.m_breakBefore = false;
  slot.m_breakAfter = false;
  ++m_size;
}

void MimeParamDict::Store(const MimeParam& param) {
  // A match keeps its position and takes the new parameter's contents; otherwise the parameter
  // goes last.
  if (MimeParam* p = Find(param.GetName()))
    *p = param;
  else
    Append(MimeParam(param));
}

void MimeParamDict::Store(MimeParam&& param) {
  if (MimeParam* p = Find(param.GetName()))
    *p = std::move(param);
  else
    Append(std::move(param));
}

void MimeParamDict::Set(std::string_view name, std::string_view value, bool overwrite) {
  if (MimeParam* p = Find(name)) {
    if (overwrite) {
      // The name is rewritten as well, so Set("Tag", "x", true) on "tag=y" leaves "Tag=x". Without
      // overwrite, an existing entry stays as it is and nothing is added.
      p->SetName(std::string(name));
      p->SetValue(std::string(value));
    }
    return;
  }
  AppendNew(name, value);
}

bool MimeParamDict::Remove(std::string_view name) {
  MimeParam* p = Find(name);
  if (p == nullptr) return false;
  if (m_spilled) {
    m_heap.erase(m_heap.begin() + (p - m_heap.data()));
  } else {
    // Later entries shift down one place, and the freed last place is emptied, keeping the rule
    // that Clear depends on.
    for (MimeParam* q = p; q + 1 < m_inPlace + m_size; ++q) *q = std::move(q[1]);
    m_inPlace[m_size - 1] = MimeParam();
  }
  --m_size;
  return true;
}

void MimeParamDict::Clear() {
  // Places past the size are always empty; a spilled dictionary left them so.
  if (!m_spilled)
    for (std::size_t i = 0; i < m_size; ++i) m_inPlace[i] = MimeParam();
  m_heap.clear();
  m_size = 0;
  m_spilled = false;
}

std::vector<std::string> SplitOutsideQuotes(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  detail::ForEachOutsideQuotes(text, separator, [&](std::string_view piece) { pieces.emplace_back(piece); });
  return pieces;
}

void ParseParameterList(std::string_view text, MimeParamList& list, char separator) {
  list.clear();
  if (text.empty()) return;
  // The separator count plus one is an upper bound on the number of pieces, because separators
  // inside quotes are not cut.
  list.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), separator)) + 1);
  // Blanks around a piece belong to neither its name nor its value.
  detail::ForEachOutsideQuotes(text, separator, [&list](std::string_view piece) {
    // Bare flags are dropped from a list: with ';', "a=1;lr;b=2" keeps "a=1" and "b=2" only.
    if (piece.find('=') != std::string_view::npos || KeepsTheSplit(piece)) list.emplace_back(detail::TrimView(piece));
  });
}

void ParseParameterDictionary(std::string_view text, MimeParamDict& dict, char separator, bool keepFlags) {
  dict.Clear();
  if (text.empty()) return;
  dict.Reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), separator)) + 1);
  // A parameter repeated takes the earlier one's place, unless either of
  // them holds a quote: the quote would then stand elsewhere among the
  // printed parameters and pair with another, so the later one goes last.
  auto store = [&dict](MimeParam&& param) {
    // Example: "a=1;a=2" ends as a single "a=2" in first place, while 'a="x";b=1;a=2' ends as
    // "b=1;a=2".
    MimeParam* earlier = dict.Find(param.GetName());
    if (earlier == nullptr) {
      dict.Store(std::move(param));
    } else if (earlier->AsString().find('"') == std::string::npos && param.AsString().find('"') == std::string::npos) {
      *earlier = std::move(param);
    } else {
      dict.Remove(param.GetName());
      dict.Store(std::move(param));
    }
  };
  detail::ForEachOutsideQuotes(text, separator, [&](std::string_view piece) {
    if (piece.find('=') != std::string_view::npos) {
      std::string_view name, value;
      // When the split fails or gives no name, the trimmed piece goes through MimeParam's own
      // parse, so "=x" is kept with an empty name.
      if (detail::SplitParamView(detail::TrimView(piece), name, value) && !name.empty()) {
        // The common case, stored without a parameter built first.
        if (dict.Contains(name))
          store(MimeParam(std::string(name), std::string(value)));
        else
          dict.AppendNew(name, value);
      } else {
        store(MimeParam(detail::TrimView(piece)));
      }
    } else if (keepFlags || KeepsTheSplit(piece)) {
      std::string_view name = detail::TrimView(piece);
      if (!name.empty()) store(MimeParam(std::string(name), std::string()));
    }
  }, false);
}

}  // namespace SIPParser
