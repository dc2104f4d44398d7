/*
 * Writes lines to a log file, flushing after each, and keeps a running size; when a line would
 * carry the file past limit_, the current file is renamed to path_ + OlderSuffix and a fresh one
 * started, so one older file is kept.
 */
#include "platform/LogFile.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace plat {

LogFile::LogFile(std::string path, bool append, std::uintmax_t limit) : path_(std::move(path)), limit_(limit) {
  file_.open(path_, append ? std::ios::out | std::ios::app : std::ios::out | std::ios::trunc);
  if (!file_.is_open()) return;
  std::error_code error;
  // When appending, counting starts from what is already on disk.
  const std::uintmax_t size = std::filesystem::file_size(path_, error);
  size_ = error ? 0 : size;
}

void LogFile::Turn() {
  file_.close();
  // Rename replaces an older file of that name.
  std::rename(path_.c_str(), (path_ + OlderSuffix).c_str());
  file_.clear();
  file_.open(path_, std::ios::out | std::ios::trunc);
  size_ = 0;
}

void LogFile::WriteLine(std::string_view line) {
  if (!file_.is_open()) return;
  const std::uintmax_t length = line.size() + 1;
  // The size_ > 0 check means a line longer than the limit still goes into an empty file instead
  // of turning the file again for every line.
  if (limit_ != NoLimit && size_ > 0 && size_ + length > limit_) {
    Turn();
    if (!file_.is_open()) return;
  }
  file_ << line << '\n';
  file_.flush();
  size_ += length;
}

}  // namespace plat
