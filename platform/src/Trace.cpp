/*
 * Process-wide trace output filtered by a numeric level. One state object, never freed, holds the
 * level, an optional log file and an observer. Write and AssertionFailed split the text into
 * escaped lines and prefix each with time, thread and source location. Then, under the state's
 * mutex, they hand the raw text to the observer and write the lines to the file or, without one,
 * to standard error.
 */
#include "platform/Trace.h"

#include "platform/LogFile.h"
#include "platform/Strings.h"
#include "platform/Thread.h"
#include "platform/Time.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

namespace plat {

namespace {

struct TraceState {
  // Atomic so CanTrace can read it without taking the mutex.
  std::atomic<unsigned> level{0};
  std::mutex mutex;
  std::unique_ptr<LogFile> file;
  Trace::Observer observer;
};

TraceState &State() {
  static TraceState *state = new TraceState;  // outlives every static object
  return *state;
}

std::string BaseName(const char *file) {
  // A null file yields an empty name; only the part after the last forward or backward slash is
  // kept.
  if (!file) return {};
  std::string s(file);
  auto pos = s.find_last_of("/\\");
  return pos == std::string::npos ? s : s.substr(pos + 1);
}

std::string FormatLine(const char *file, int line, const std::string &text) {
  std::ostringstream out;
  out << FormatLogTime(std::chrono::system_clock::now()) << '\t';
  std::string name = Thread::CurrentName();
  // Threads not started through Thread have no name and are shown by kernel thread id in at least
  // eight hex digits; names are right-aligned in 23 columns.
  if (name.empty()) {
    out << "ThreadID=0x" << std::hex << std::setw(8) << std::setfill('0') << Thread::CurrentId() << std::dec
        << std::setfill(' ');
  } else {
    out << std::setw(23) << name;
  }
  out << '\t';
  if (file) out << std::setw(16) << BaseName(file) << '(' << line << ")\t";
  out << text;
  return out.str();
}

// The lines of a trace entry as they may be written (see Write).
std::vector<std::string> EntryLines(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t written = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::size_t stop = end;
    // A carriage return before the line feed is dropped and empty lines are skipped, so "a\r\n\nb"
    // gives two lines.
    if (stop > start && text[stop - 1] == '\r') --stop;
    if (stop > start) {
      // The cap counts escaped output already kept, so the line that crosses MaxEntryLength is
      // still written in full and the next one becomes "...".
      if (written >= Trace::MaxEntryLength) {
        lines.emplace_back("...");
        break;
      }
      lines.push_back(EscapedLogLine(std::string_view(text).substr(start, stop - start), Trace::MaxLineLength));
      written += lines.back().size();
    }
    start = end + 1;
  }
  // An empty or blank entry still produces one line, so its header is written.
  if (lines.empty()) lines.emplace_back();
  return lines;
}

}  // namespace

void Trace::SetLevel(unsigned level) { State().level = level; }
unsigned Trace::GetLevel() { return State().level; }
// Level 0 turns tracing off. Otherwise an entry is written when its level is at or below the set
// one, so with level 2, entries of level 1 and 2 pass and level 3 is dropped.
bool Trace::CanTrace(unsigned level) { return level <= State().level.load() && State().level.load() > 0; }

bool Trace::Open(const std::string &path, std::uintmax_t limit) {
  // The file is opened before the lock is taken, and it replaces any previous file only if it
  // opened.
  auto f = std::make_unique<LogFile>(path, true, limit);
  if (!f->IsOpen()) return false;
  std::lock_guard lock(State().mutex);
  State().file = std::move(f);
  return true;
}

void Trace::Close() {
  std::lock_guard lock(State().mutex);
  State().file.reset();
}

void Trace::SetObserver(Observer observer) {
  std::lock_guard lock(State().mutex);
  State().observer = std::move(observer);
}

void Trace::Write(unsigned level, const char *file, int line, const std::string &text) {
  if (!CanTrace(level)) return;
  std::vector<std::string> out = EntryLines(text);
  // Formatting happens before the lock is taken, keeping the locked part short. Writing all lines
  // under the lock keeps entries from different threads from interleaving.
  for (std::string &l : out) l = FormatLine(file, line, l);
  auto &s = State();
  std::lock_guard lock(s.mutex);
  if (s.observer) s.observer(level, file, line, text);
  for (const std::string &l : out) {
    if (s.file)
      s.file->WriteLine(l);
    else
      std::cerr << l << std::endl;
  }
}

void AssertionFailed(const char *file, int line, const std::string &text) {
  // Assertions ignore the level and always go to standard error as well as to any open file; the
  // observer receives them with level 0.
  std::vector<std::string> out = EntryLines("Assertion fail: " + text);
  for (std::string &l : out) l = FormatLine(file, line, l);
  auto &s = State();
  std::lock_guard lock(s.mutex);
  if (s.observer) s.observer(0, file, line, "Assertion fail: " + text);
  for (const std::string &l : out) {
    if (s.file) s.file->WriteLine(l);
    std::cerr << l << std::endl;
  }
}

}  // namespace plat
