/*
 * Reads a skin description made of [section] lines, key=value lines, and comment lines starting
 * with ';' or '#', capped in file size and value length. CSkinFields then splits one
 * comma-separated value into fields, and ReadSkinInt turns a field into a saturated int.
 */
#include "app/SkinFile.h"

#include <fstream>
#include <iterator>
#include <limits>

namespace app {

namespace {

std::string_view TrimView(std::string_view s) {
  while (!s.empty() && plat::IsSpace(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && plat::IsSpace(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

bool CSkinFile::Load(const std::string& path) {
  sections_.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  std::string text;
  text.resize(kMaxSkinFileBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  const auto got = static_cast<std::size_t>(in.gcount());
  // Reading one byte past the cap shows whether the file is larger than allowed; such a file is
  // rejected and leaves no sections.
  if (got > kMaxSkinFileBytes) {
    return false;
  }
  text.resize(got);
  Parse(text);
  return true;
}

void CSkinFile::Parse(std::string_view text) {
  sections_.clear();
  Keys* current = nullptr;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = TrimView(text.substr(0, end));
    // A last line without a newline is consumed whole.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Lines before the first section, lines without '=' and keys that trim to empty are all
    // skipped.
    if (line.empty() || line.front() == ';' || line.front() == '#') {
      continue;
    }
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      // A header without ']' takes the rest of the line as its name; naming a section again adds
      // to the keys it already has.
      const std::string name(TrimView(line.substr(1, close == std::string_view::npos ? line.npos : close - 1)));
      current = &sections_[name];
      continue;
    }
    const std::size_t eq = line.find('=');
    if (current == nullptr || eq == std::string_view::npos) {
      continue;
    }
    const std::string_view key = TrimView(line.substr(0, eq));
    if (key.empty()) {
      continue;
    }
    std::string_view value = TrimView(line.substr(eq + 1));
    value = value.substr(0, kMaxSkinValue);
    current->emplace(std::string(key), std::string(value));
  }
}

std::string CSkinFile::GetString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const {
  const auto s = sections_.find(section);
  if (s != sections_.end()) {
    const auto k = s->second.find(key);
    if (k != s->second.end()) {
      return k->second;
    }
  }
  // The default is trimmed and cut like a stored value, so both paths give results within the same
  // bounds.
  return std::string(TrimView(defaultValue).substr(0, kMaxSkinValue));
}

int CSkinFile::KeyCount(std::string_view section) const {
  const auto s = sections_.find(section);
  // Counts every key of the section whatever its name; ForEachEntry uses this count as its last
  // entry number.
  return s == sections_.end() ? 0 : static_cast<int>(s->second.size());
}

bool CSkinFile::HasSection(std::string_view section) const {
  return sections_.find(section) != sections_.end();
}

CSkinFields::CSkinFields(std::string_view entry) : rest_(entry.substr(0, kMaxEntryText)) {}

std::string CSkinFields::NextText() {
  const std::size_t comma = rest_.find(',');
  // The last field is returned without being consumed, so reading past the end returns it again.
  if (comma == std::string::npos) {
    return rest_;
  }
  std::string field = rest_.substr(0, comma);
  // Only the text after the comma is trimmed, so "a , b" yields "a " and then "b".
  rest_ = std::string(TrimView(std::string_view(rest_).substr(comma + 1)));
  return field;
}

int CSkinFields::NextInt() {
  return ReadSkinInt(NextText());
}

char CSkinFields::NextFlag() {
  const std::string field = NextText();
  // An empty field gives '\0', which matches none of the flag letters.
  return field.empty() ? '\0' : field.front();
}

int ReadSkinInt(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size() && plat::IsSpace(text[i])) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  long long value = 0;
  // Saturating at INT_MAX plus one lets a negative number reach INT_MIN exactly, while positive
  // numbers are held to INT_MAX.
  constexpr long long kLimit = static_cast<long long>(std::numeric_limits<int>::max()) + 1;
  // Digits stop at the first non-digit: "12px" reads 12, and text with no digits reads 0.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kLimit) {
      value = kLimit;
    }
  }
  if (negative) {
    return static_cast<int>(-value);
  }
  return value >= kLimit ? std::numeric_limits<int>::max() : static_cast<int>(value);
}

}  // namespace app
