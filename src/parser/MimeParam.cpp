#include "parser/MimeParam.h"

#include "platform/Strings.h"

namespace SIPParser {

namespace {
constexpr std::string_view kBreakMark = "%CRLF%";

// Removes every break mark; true when there was one.
bool TakeBreakMarks(std::string& text) {
  if (text.find(kBreakMark) == std::string::npos) return false;
  text = plat::Trim(plat::ReplaceAll(text, kBreakMark, ""));
  return true;
}
}  // namespace

MimeParam::MimeParam(std::string name, std::string value) : m_name(std::move(name)), m_value(std::move(value)) {}

MimeParam::MimeParam(std::string_view text) { Parse(text); }

void MimeParam::Parse(std::string_view text) {
  std::string marked = plat::ReplaceAll(text, "\r\n", kBreakMark);
  std::size_t eq = marked.find('=');
  std::string name = eq == std::string::npos ? std::string() : plat::Trim(std::string_view(marked).substr(0, eq));
  if (name.empty()) {
    m_name.clear();
    m_value = marked;
  } else {
    m_name = std::move(name);
    m_value = plat::Trim(std::string_view(marked).substr(eq + 1));
  }
  m_breakBefore = TakeBreakMarks(m_name);
  m_breakAfter = TakeBreakMarks(m_value);
}

void MimeParam::AppendTo(std::string& out) const {
  if (m_breakBefore) out += "\r\n\t";
  // A bare value (no name) prints as itself.
  out += m_name;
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

MimeParam* MimeParamDict::Find(std::string_view name) {
  for (auto& p : m_params)
    if (plat::EqualNoCase(p.GetName(), name)) return &p;
  return nullptr;
}

const MimeParam* MimeParamDict::Find(std::string_view name) const {
  for (const auto& p : m_params)
    if (plat::EqualNoCase(p.GetName(), name)) return &p;
  return nullptr;
}

bool MimeParamDict::Get(std::string_view name, std::string& value) const {
  const MimeParam* p = Find(name);
  if (p == nullptr) return false;
  value = p->GetValue();
  return true;
}

void MimeParamDict::Store(const MimeParam& param) {
  if (MimeParam* p = Find(param.GetName()))
    *p = param;
  else
    m_params.push_back(param);
}

void MimeParamDict::Set(std::string_view name, std::string_view value, bool overwrite) {
  if (MimeParam* p = Find(name)) {
    if (overwrite) {
      p->SetName(std::string(name));
      p->SetValue(std::string(value));
    }
    return;
  }
  m_params.emplace_back(std::string(name), std::string(value));
}

bool MimeParamDict::Remove(std::string_view name) {
  for (auto it = m_params.begin(); it != m_params.end(); ++it) {
    if (plat::EqualNoCase(it->GetName(), name)) {
      m_params.erase(it);
      return true;
    }
  }
  return false;
}

std::vector<std::string> SplitOutsideQuotes(std::string_view text, std::string_view separators) {
  std::vector<std::string> pieces;
  std::string current;
  bool quoted = false;
  int angles = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      current.push_back(c);
      if (c == '\\' && i + 1 < text.size()) {
        current.push_back(text[++i]);
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      ++angles;
    } else if (c == '>' && angles > 0) {
      --angles;
    } else if (angles == 0 && separators.find(c) != std::string_view::npos) {
      if (!current.empty()) pieces.push_back(std::move(current));
      current.clear();
      continue;
    }
    current.push_back(c);
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

void ParseParameterList(std::string_view text, MimeParamList& list, char separator) {
  list.clear();
  for (const auto& piece : SplitOutsideQuotes(text, std::string_view(&separator, 1)))
    if (piece.find('=') != std::string::npos) list.emplace_back(piece);
}

void ParseParameterDictionary(std::string_view text, MimeParamDict& dict, char separator, bool keepFlags) {
  dict.Clear();
  for (const auto& piece : SplitOutsideQuotes(text, std::string_view(&separator, 1))) {
    if (piece.find('=') != std::string::npos) {
      dict.Store(MimeParam(piece));
    } else if (keepFlags) {
      std::string name = plat::Trim(piece);
      if (!name.empty()) dict.Store(MimeParam(std::move(name), std::string()));
    }
  }
}

}  // namespace SIPParser
