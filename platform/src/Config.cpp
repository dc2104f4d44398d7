/*
 * Reads an INI-style file into sections of lines and writes the whole file back after each change.
 * Load keeps the lines it reads as their original text, so comments, blank lines and lines it
 * cannot understand survive a Save; key lines also carry their trimmed key and value. Sections and
 * keys are matched without regard to case, and a key written on several lines reads as one value
 * joined by line breaks. SetString edits the lines in memory and then calls Save, which rebuilds
 * the text and replaces the file through the atomic writer. The public readers and writers hold
 * mutex_.
 */
#include "platform/Config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "AtomicFile.h"
#include "platform/Strings.h"
#include "platform/Trace.h"

namespace plat {

// Only lines where isKey is set carry key and value; Save always writes text.
struct Config::Line {
  bool isKey = false;
  std::string text;  // the line as the file has it (key lines: rebuilt when changed)
  std::string key;
  std::string value;
};

// An unreachable section still writes its lines back, but its keys are never read.
struct Config::Section {
  std::string name;
  bool reachable = false;  // found by name; false for the lines before the first
                           // header and those after a broken header
  std::string header;      // the header line as written; empty for the first block
  std::vector<Line> lines;
};

namespace {

constexpr const char *TraceTag = "Config\t";
constexpr std::size_t ReadChunk = 64 * 1024;

bool StartsComment(std::string_view trimmed) { return !trimmed.empty() && (trimmed[0] == ';' || trimmed[0] == '#'); }

// A name usable as a key or section: not empty, no line break, no "=" or
// "]" that would read back differently; a key must not start like a header
// or a comment.
bool UsableName(std::string_view name, bool isKey) {
  // An "=" would split the name on reading, and a "]" would end a header early, so "a=b" as a key
  // would read back as key "a".
  std::string trimmed = Trim(name);
  if (trimmed.empty()) return false;
  // A key that began with "[", ";" or "#" would read back as a header or a comment.
  if (isKey && (trimmed[0] == '[' || StartsComment(trimmed))) return false;
  for (char c : trimmed)
    if (c == '\n' || c == '\r' || c == '=' || c == ']') return false;
  return true;
}

// Collects the faults of one reading and reports a few of them.
class FaultReport {
 public:
  // Holds references, so it must not outlive the path and problem it is given. Its destructor, at
  // the end of Load, sets the summary in problem.
  FaultReport(const std::string &path, std::string &problem) : path_(path), problem_(problem) {}
  ~FaultReport() {
    if (count_ == 0) return;
    problem_ = std::to_string(count_) + " line(s) not understood; the file was read as far as it makes sense";
    PLAT_TRACE(1, TraceTag + path_ + ": " + problem_);
  }
  // Every fault is counted, but only the first MaxReportedFaults are traced one by one.
  void Add(std::size_t lineNumber, const char *what) {
    if (++count_ <= Config::MaxReportedFaults)
      PLAT_TRACE(1, TraceTag + path_ + ": line " + std::to_string(lineNumber) + ": " + what);
  }

 private:
  const std::string &path_;
  std::string &problem_;
  unsigned count_ = 0;
};

}  // namespace

Config::Config(std::string path, std::string defaultSection)
    : path_(std::move(path)), defaultSection_(std::move(defaultSection)) {
  Load();
}

Config::~Config() = default;

void Config::Load() {
  // The first block has no header and cannot be found by name; lines before any header go here.
  sections_.clear();
  sections_.push_back(Section{});
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing file is not a problem; it leaves an empty configuration that the first Save creates.
  if (fd < 0) {
    if (errno != ENOENT) {
      readProblem_ = std::string("cannot read: ") + std::strerror(errno);
      PLAT_TRACE(1, TraceTag + path_ + ": " + readProblem_);
    }
    return;
  }
  FaultReport faults(path_, readProblem_);
  Section *current = &sections_.front();
  std::size_t lineNumber = 0;

  auto addLine = [&](std::string text) {
    ++lineNumber;
    // CRLF files read the same as LF files.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    std::string trimmed = Trim(text);
    Line line;
    if (!trimmed.empty() && trimmed[0] == '[') {
      std::size_t close = trimmed.find(']');
      // The name is what lies between "[" and the first "]", trimmed, and anything after it is
      // ignored: "[ sip ] ; x" names "sip".
      std::string name = close == std::string::npos ? std::string() : Trim(trimmed.substr(1, close - 1));
      if (name.empty()) {
        faults.Add(lineNumber, close == std::string::npos ? "section header without \"]\"" : "empty section name");
        // A broken header keeps its text, so it is written back. Its section is unreachable, so
        // the keys under it count as faults.
        sections_.push_back(Section{std::string(), false, std::move(text), {}});
        current = &sections_.back();
        return;
      }
      // The repeated header line itself is not stored, so a later Save writes its lines under the
      // first header.
      if (Section *known = FindSection(name)) {
        current = known;  // a repeated header continues its section
        return;
      }
      sections_.push_back(Section{name, true, std::move(text), {}});
      current = &sections_.back();
      return;
    }
    line.text = std::move(text);
    // Blank and comment lines stay as text only. A line that is not understood is also kept as
    // text, so it is preserved, but it is never read as a key.
    if (!trimmed.empty() && !StartsComment(trimmed)) {
      std::size_t eq = trimmed.find('=');
      if (eq == std::string::npos || Trim(trimmed.substr(0, eq)).empty()) {
        faults.Add(lineNumber, eq == std::string::npos ? "no \"=\"" : "no key before \"=\"");
      } else if (!current->reachable) {
        faults.Add(lineNumber, "key outside any section");
      } else {
        line.isKey = true;
        line.key = Trim(trimmed.substr(0, eq));
        line.value = Trim(trimmed.substr(eq + 1));
      }
    }
    current->lines.push_back(std::move(line));
  };

  // pending collects one line across reads, since a line may cross the end of a 64 KiB read.
  std::string pending;
  bool overLong = false;
  std::string buf(ReadChunk, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      readProblem_ = std::string("read error: ") + std::strerror(errno);
      PLAT_TRACE(1, TraceTag + path_ + ": " + readProblem_);
      break;
    }
    if (n == 0) break;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      std::size_t nl = chunk.find('\n');
      std::string_view part = chunk.substr(0, nl);
      if (!overLong) {
        // Once a line passes MaxLineLength, the rest of it up to the next line break is thrown
        // away. It counts as one fault and is neither read nor written back by Save.
        if (pending.size() + part.size() > MaxLineLength) {
          overLong = true;
          pending.clear();
          pending.shrink_to_fit();
        } else {
          pending.append(part);
        }
      }
      // Without a line break, what remains of the chunk waits in pending for the next read.
      if (nl == std::string_view::npos) break;
      chunk.remove_prefix(nl + 1);
      if (overLong) {
        ++lineNumber;
        faults.Add(lineNumber, "line too long, dropped");
        overLong = false;
      } else {
        addLine(std::move(pending));
      }
      pending.clear();
    }
  }
  ::close(fd);
  // The last line may lack its line break (a file cut short).
  if (overLong) {
    ++lineNumber;
    faults.Add(lineNumber, "line too long, dropped");
  } else if (!pending.empty()) {
    addLine(std::move(pending));
  }
}

// The first reachable section with the name wins, regardless of case.
const Config::Section *Config::FindSection(std::string_view name) const {
  for (const auto &section : sections_)
    if (section.reachable && EqualNoCase(section.name, name)) return &section;
  return nullptr;
}

Config::Section *Config::FindSection(std::string_view name) {
  // Shares the const look-up, so both versions find the same section.
  return const_cast<Section *>(static_cast<const Config *>(this)->FindSection(name));
}

bool Config::HasKey(std::string_view section, std::string_view key) const {
  std::lock_guard lock(mutex_);
  if (const Section *s = FindSection(section))
    for (const auto &line : s->lines)
      if (line.isKey && EqualNoCase(line.key, key)) return true;
  return false;
}

std::vector<std::string> Config::GetKeys(std::string_view section) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> keys;
  if (const Section *s = FindSection(section)) {
    NoCaseHashMap<bool> seen;
    for (const auto &line : s->lines)
      if (line.isKey && seen.emplace(line.key, true).second) keys.push_back(line.key);
  }
  return keys;
}

std::string Config::GetString(std::string_view section, std::string_view key, std::string_view dflt) const {
  std::lock_guard lock(mutex_);
  const Section *s = FindSection(section);
  if (!s) return std::string(dflt);
  std::string value;
  bool found = false;
  for (const auto &line : s->lines) {
    if (!line.isKey || !EqualNoCase(line.key, key)) continue;
    // Repeated key lines join in file order: "a=1" and "a=2" read as "1\n2", which SetString
    // splits back into lines.
    if (found) value += '\n';
    value += line.value;
    found = true;
  }
  return found ? value : std::string(dflt);
}

bool Config::GetBoolean(std::string_view section, std::string_view key, bool dflt) const {
  std::string value = GetString(section, key, "");
  if (value.empty()) return dflt;
  // Clearing bit 0x20 makes an ASCII letter upper case, so "true", "Yes" and "y" all count as
  // true. Otherwise the value is true only when AsInteger gives a nonzero number.
  char first = static_cast<char>(value[0] & ~0x20);
  return first == 'T' || first == 'Y' || AsInteger(value) != 0;
}

long Config::GetInteger(std::string_view section, std::string_view key, long dflt) const {
  std::string value = GetString(section, key, "");
  return value.empty() ? dflt : AsInteger(value);
}

bool Config::SetString(std::string_view section, std::string_view key, std::string_view value) {
  // The names are checked before the lock is taken and before anything is changed.
  if (!UsableName(section, false) || !UsableName(key, true)) {
    PLAT_TRACE(1, TraceTag + path_ + ": a section or key name that cannot be written was refused");
    return false;
  }
  std::vector<std::string> parts;
  // Each part of the value between line breaks becomes a key line of its own, trimmed, with a
  // trailing CR dropped.
  for (auto &part : TokeniseKeepEmpty(value, "\n")) {
    if (!part.empty() && part.back() == '\r') part.pop_back();
    parts.push_back(Trim(part));
  }

  std::lock_guard lock(mutex_);
  Section *s = FindSection(section);
  if (!s) {
    // A blank line between sections, as people write them.
    Section &last = sections_.back();
    // A file holding nothing gets no leading blank line, and a section already ending in a blank
    // line gets no second one.
    bool fileEmpty = sections_.size() == 1 && last.lines.empty();
    if (!fileEmpty && (last.lines.empty() || !Trim(last.lines.back().text).empty()))
      last.lines.push_back(Line{});
    std::string name = Trim(section);
    sections_.push_back(Section{name, true, "[" + name + "]", {}});
    s = &sections_.back();
  }
  auto &lines = s->lines;
  std::string keyText = Trim(key);
  std::size_t at = lines.size();  // where the first value line goes
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].isKey && EqualNoCase(lines[i].key, keyText)) {
      at = i;
      // Keeps the key's spelling from the file, so changing "Port" through "port" still writes
      // "Port".
      keyText = lines[i].key;  // the file's own spelling
      break;
    }
  }
  if (at == lines.size()) {
    // After the last key, ahead of trailing blank lines and comments.
    at = 0;
    // With no key lines, at stays 0, so the new key goes ahead of any comments in the section.
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].isKey) at = i + 1;
  } else {
    // The old value lines go; the new ones take the place of the first.
    std::vector<Line> kept;
    std::size_t newAt = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // For lines [a=1, ;c, a=2, b=3], setting a keeps [;c, b=3], and the new line goes at index
      // 0, where the first a stood.
      if (i == at) newAt = kept.size();
      if (lines[i].isKey && EqualNoCase(lines[i].key, keyText)) continue;
      kept.push_back(std::move(lines[i]));
    }
    lines = std::move(kept);
    at = newAt;
  }
  std::vector<Line> added;
  for (auto &part : parts) added.push_back(Line{true, keyText + "=" + part, keyText, part});
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
  // The change stays in memory even when the write fails; GetWriteProblem then tells why.
  return Save();
}

bool Config::SetBoolean(std::string_view section, std::string_view key, bool value) {
  return SetString(section, key, value ? "True" : "False");
}

bool Config::SetInteger(std::string_view section, std::string_view key, long value) {
  return SetString(section, key, std::to_string(value));
}

bool Config::Save() {
  std::string content;
  for (const auto &section : sections_) {
    // The first block and the sections made by Load or SetString each write their own lines, and
    // each line is ended with LF.
    if (!section.header.empty()) content += section.header + "\n";
    for (const auto &line : section.lines) content += line.text + "\n";
  }
  std::string error;
  // Replace keeps the mode of an existing file; NewFileMode is used only when the file is created.
  if (files::Replace(path_, content, NewFileMode, error)) {
    writeProblem_.clear();
    return true;
  }
  writeProblem_ = error;
  PLAT_TRACE(1, TraceTag + path_ + ": not written: " + error);
  return false;
}

std::string Config::GetReadProblem() const {
  std::lock_guard lock(mutex_);
  return readProblem_;
}

std::string Config::GetWriteProblem() const {
  std::lock_guard lock(mutex_);
  return writeProblem_;
}

}  // namespace plat
