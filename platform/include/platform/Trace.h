// The portable trace ("opal.log"): leveled lines with the source file and
// line, and assertion reports that name their file and line and carry on.
// Nothing is written until a level above 0 is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace plat {

class Trace {
 public:
  // Observer of every line that passes the level (tests hook in here).
  using Observer = std::function<void(unsigned level, const char *file, int line, const std::string &text)>;

  static void SetLevel(unsigned level);
  static unsigned GetLevel();
  static bool CanTrace(unsigned level);

  // Writes to the file from now on (appending); false when it cannot be
  // opened, and the trace then keeps its current output. Without a file the
  // trace goes to the standard error stream. With a limit the file keeps
  // to it, one older file kept beside it (LogFile).
  static bool Open(const std::string &path, std::uintmax_t limit = 0);
  static void Close();

  static void SetObserver(Observer observer);

  // A line's text is cut here, and an entry's lines together here.
  static constexpr std::size_t MaxLineLength = 8192;
  static constexpr std::size_t MaxEntryLength = 64 * 1024;

  // The text, when level is at most the trace level, as lines that each
  // begin with the time, thread, source file and line: one line per line of
  // the text (a packet's lines, say; empty ones left out), control
  // characters other than tabs shown as \xNN, each line and the whole entry
  // cut at their limits. So text from the network can neither forge a line
  // nor steer a terminal. The observer gets the text as it was given.
  static void Write(unsigned level, const char *file, int line, const std::string &text);
};

// Reports a failed assertion with its source file and line, always.
void AssertionFailed(const char *file, int line, const std::string &text);

}  // namespace plat

#define PLAT_TRACE(level, text)                                                    \
  do {                                                                             \
    if (::plat::Trace::CanTrace(level)) ::plat::Trace::Write(level, __FILE__, __LINE__, (text)); \
  } while (0)

#define PLAT_ASSERT(cond, text)                                           \
  do {                                                                    \
    if (!(cond)) ::plat::AssertionFailed(__FILE__, __LINE__, (text));     \
  } while (0)
