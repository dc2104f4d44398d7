// The skin description file: an INI text of [sections] and key=value lines.
// Sections and keys are found without regard to letter case, values come back
// trimmed of blanks and cut to kMaxSkinValue characters, and a missing section
// or key gives the default. Lines starting with ';' or '#' are comments; the
// first of two equal keys in a section holds.
#pragma once

#include <platform/Strings.h>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace app {

// The longest value read (what fits a 2048-character buffer with its NUL).
inline constexpr std::size_t kMaxSkinValue = 2047;
// A skin file larger than this is refused as not a skin file.
inline constexpr std::size_t kMaxSkinFileBytes = 1024 * 1024;

class CSkinFile {
 public:
  CSkinFile() = default;

  // Reads the file; false (and nothing read) when it is missing, unreadable
  // or larger than kMaxSkinFileBytes.
  bool Load(const std::string& path);
  // Reads the text of a skin file.
  void Parse(std::string_view text);

  std::string GetString(std::string_view section, std::string_view key,
                        std::string_view defaultValue = {}) const;
  // The number of distinct keys in the section; 0 when it is missing.
  int KeyCount(std::string_view section) const;
  bool HasSection(std::string_view section) const;

 private:
  using Keys = std::map<std::string, std::string, plat::NoCaseLess>;
  std::map<std::string, Keys, plat::NoCaseLess> sections_;
};

// Reads the comma-separated fields of one control entry in order. The entry
// is cut to its first kMaxEntryText characters. A field is the text before the
// next comma; what follows that comma, trimmed, is left for the next field.
// When no comma is left the whole rest is the field and stays: a field missing
// at the end of an entry repeats the last one present.
class CSkinFields {
 public:
  static constexpr std::size_t kMaxEntryText = 255;

  explicit CSkinFields(std::string_view entry);

  std::string NextText();
  // The field read as a decimal integer from its start (blanks and a sign
  // allowed); no digits read as 0, values beyond int saturate.
  int NextInt();
  // The first character of the field, or '\0' for an empty field.
  char NextFlag();

 private:
  std::string rest_;
};

// Reads a decimal integer from the start of text like atoi, without its
// undefined behaviour: out-of-range values saturate.
int ReadSkinInt(std::string_view text) noexcept;

}  // namespace app
