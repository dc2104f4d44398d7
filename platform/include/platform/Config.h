// INI files: sections of "key=value" lines.
//
// - Section and key names are matched without letter case; the file keeps
//   the case they were first written with, and its order: a changed value is
//   written in place, a new key goes after the last key of its section, a new
//   section at the end of the file. Comments (";" or "#"), blank lines and
//   lines not understood are kept as they are.
// - Names and values are trimmed of blanks when read.
// - A value with line breaks is written as one "key=line" per line, and a
//   key found on several lines of a section reads as those lines joined with
//   "\n", so a value can never break the file apart.
// - Booleans are written "True" or "False"; a value reads as true when it
//   starts with T or Y (any case: "true", "yes", "t", "y") or is a non-zero
//   integer ("1"). Integers are written in decimal and read strtol-style.
//   An absent or empty value gives the default for both.
// - The file is read once, when the object is made; a missing file reads as
//   empty. Every change writes the whole file again: into a temporary file
//   in the same folder, flushed to disk, then renamed over the old one, so a
//   crash leaves either the old or the new file, never part of one. The file
//   is created by the first change, with mode 0600; a file that exists keeps
//   its mode.
// - A damaged file (binary data, lines without "=", a section header without
//   "]", keys before any section, lines longer than MaxLineLength) is read as
//   far as it makes sense: what cannot be placed is left out of every lookup
//   and a trace line says where. Over-long lines are dropped.
// - Every method may be called from any thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class Config {
 public:
  // Longest line read; longer ones are dropped.
  static constexpr std::size_t MaxLineLength = 64 * 1024;
  // Detailed trace lines for one damaged file; the rest are only counted.
  static constexpr unsigned MaxReportedFaults = 5;
  // Mode of a file the first change creates.
  static constexpr unsigned NewFileMode = 0600;

  Config(std::string path, std::string defaultSection);
  ~Config();
  Config(const Config &) = delete;
  Config &operator=(const Config &) = delete;

  const std::string &GetPath() const { return path_; }
  const std::string &GetDefaultSection() const { return defaultSection_; }

  bool HasKey(std::string_view section, std::string_view key) const;
  // The section's keys in file order, each once, in the case the file has.
  std::vector<std::string> GetKeys(std::string_view section) const;

  // The value, or the default when the key is absent (an empty value is
  // returned as it is).
  std::string GetString(std::string_view section, std::string_view key, std::string_view dflt) const;
  bool GetBoolean(std::string_view section, std::string_view key, bool dflt) const;
  long GetInteger(std::string_view section, std::string_view key, long dflt) const;

  // Sets the value and writes the file. False when the name is not usable
  // (empty, or holding "=", "]" or a line break) or the file could not be
  // written; in the second case the value is kept here and goes out with the
  // next write that succeeds. A trace line tells which.
  bool SetString(std::string_view section, std::string_view key, std::string_view value);
  bool SetBoolean(std::string_view section, std::string_view key, bool value);
  bool SetInteger(std::string_view section, std::string_view key, long value);

  // What went wrong when the file was read (it could not be read, or lines
  // of it were not understood), for telling the user; empty when nothing did.
  std::string GetReadProblem() const;
  // Why the last write failed; empty once a write succeeds.
  std::string GetWriteProblem() const;

 private:
  struct Line;
  struct Section;

  void Load();
  const Section *FindSection(std::string_view name) const;
  Section *FindSection(std::string_view name);
  bool Save();

  const std::string path_;
  const std::string defaultSection_;
  mutable std::mutex mutex_;
  // The lines before the first section header come first, never found by name.
  std::vector<Section> sections_;
  std::string readProblem_;
  std::string writeProblem_;
};

}  // namespace plat
