// A text log file that keeps to a size limit: when a line would take the file
// past the limit, the file becomes the older file (its name with ".1" added,
// replacing an older one) and a new file is started. So a log that the
// network feeds takes at most twice the limit on disk, and the latest lines
// are always kept.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace plat {

class LogFile {
 public:
  // No limit: the file grows as long as it is written.
  static constexpr std::uintmax_t NoLimit = 0;
  // What the older file's name adds to the log's.
  static constexpr const char *OlderSuffix = ".1";

  // Opens the file for appending (keeping what it holds) or truncated.
  LogFile(std::string path, bool append, std::uintmax_t limit = NoLimit);
  LogFile(const LogFile &) = delete;
  LogFile &operator=(const LogFile &) = delete;

  bool IsOpen() const { return file_.is_open(); }
  const std::string &GetPath() const { return path_; }
  // The stream the lines go to (stays the same object across a turn of
  // the files).
  std::ostream &Stream() { return file_; }

  // Writes the text and an end of line and flushes; turns the files first
  // when the line would take this one past the limit. Callers serialise.
  void WriteLine(std::string_view line);

 private:
  void Turn();

  std::string path_;
  std::uintmax_t limit_;
  std::uintmax_t size_ = 0;
  std::ofstream file_;
};

}  // namespace plat
