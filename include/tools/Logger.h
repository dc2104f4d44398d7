// Leveled logging. A Logger owns eight contexts; each formats a header for
// its level and hands every message to a destination: a text file or the
// standard error stream. Destinations are shared: a logger that copies
// another's destination, or uses the process-wide default, keeps it alive for
// as long as it writes through it.
#pragma once

#include "platform/LogFile.h"
#include "platform/Sync.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace Tools {

// Option bits of a destination.
enum LoggingOptions : unsigned {
  LogDateAndTime = 0x0002,
  LogElapsedTime = 0x0004,
  LogThread = 0x0008,
  LogFileAndLine = 0x0020,
  LogThreadAddress = 0x0040,
  LogAppend = 0x0080,
  LogGMTTime = 0x0100,
};

class LoggingDestination {
 public:
  // The longest message line written; a longer one is cut and ends in "...".
  static constexpr std::size_t MaxLineLength = 8192;

  LoggingDestination(std::ostream *stream, unsigned options, bool sharedLock);
  virtual ~LoggingDestination() = default;

  LoggingDestination(const LoggingDestination &) = delete;
  LoggingDestination &operator=(const LoggingDestination &) = delete;

  // Writes the text and an end of line, then flushes.
  virtual void WriteLine(const std::string &line, unsigned level);
  // Formats one message (prefix, header, message lines) when level is at most
  // the destination's level.
  virtual void Write(const char *file, int line, unsigned level, const std::string &header,
                     const std::string &message);

  unsigned GetLevel() const { return level_; }
  void SetLevel(unsigned level) { level_ = level; }
  unsigned GetOptions() const { return options_; }
  void SetOptions(unsigned options) { options_ = options; }
  bool HasStream() const { return stream_ != nullptr; }

 protected:
  std::ostream *stream_;

 private:
  std::atomic<unsigned> level_{1};
  std::atomic<unsigned> options_;
  bool sharedLock_;
  plat::Mutex lock_;
};

class LoggingFileStream : public LoggingDestination {
 public:
  // With LogAppend the file is kept and written at its end, otherwise it is
  // truncated. A file that cannot be opened leaves the destination without
  // a stream: its lines are dropped. With a limit the file keeps to it, one
  // older file kept beside it (plat::LogFile).
  LoggingFileStream(const std::string &path, unsigned options, std::uintmax_t limit = plat::LogFile::NoLimit);

  void WriteLine(const std::string &line, unsigned level) override;

 private:
  std::unique_ptr<plat::LogFile> file_;
};

// The standard error stream, with date and time; writes of every console
// destination are serialised on one process-wide lock. Only information,
// warnings and errors (level 1) reach the console unless more is asked for
// (Logger::SetConsoleLevel, or the level in the environment variable
// TALLIX_CONSOLE_LOG), whatever the destination's own level: the loggers
// built before the SIP log file exists keep their console destination at
// the default level, and their detail lines (one per SIP message and
// event) and debug lines belong in the file, not on the terminal.
class LoggingConsoleStream : public LoggingDestination {
 public:
  LoggingConsoleStream();
  void Write(const char *file, int line, unsigned level, const std::string &header,
             const std::string &message) override;
};

class LoggingContext {
 public:
  LoggingContext(std::shared_ptr<LoggingDestination> destination, const char *tag, unsigned level,
                 const std::string &name);

  void Log(const char *file, int line, const std::string &message);
  void LogAs(const char *file, int line, const std::string &name, const std::string &message);

  void SetName(const std::string &name);
  std::string GetName() const;
  unsigned GetLevel() const { return level_; }
  const char *GetTag() const { return tag_; }

  // Re-points the context; a write in progress finishes on the old one.
  void SetDestination(std::shared_ptr<LoggingDestination> destination);

 private:
  mutable plat::Mutex lock_;
  std::shared_ptr<LoggingDestination> destination_;
  unsigned level_;
  const char *tag_;
  std::string name_;
};

class Logger {
 public:
  Logger();
  virtual ~Logger();

  Logger(const Logger &) = delete;
  Logger &operator=(const Logger &) = delete;

  bool CreateContexts();
  // Only for a logger nobody else logs through at that moment.
  void DeleteContexts();

  void SetName(const std::string &name);
  std::string GetName() const;

  // Takes the destination; with owned set the logger deletes it once no
  // context writes through it any more, otherwise the caller keeps it alive
  // for as long as this logger uses it.
  bool SetDestination(LoggingDestination *destination, bool owned);
  bool SetDestination(std::shared_ptr<LoggingDestination> destination);
  // Logs where the other logger logs, under the other logger's name.
  void CopyFrom(const Logger &other);

  std::shared_ptr<LoggingDestination> GetDestination() const;

  static void SetDefaultLevel(unsigned level);
  static unsigned GetDefaultLevel();
  // With a limit, the file keeps to it with one older file beside it.
  static void SetDefaultLogFile(const std::string &path, std::uintmax_t limit = plat::LogFile::NoLimit);

  // The deepest level any console destination writes (1 unless asked for:
  // no detail or debug lines), and the environment variable that asks at
  // start-up.
  static constexpr unsigned DefaultConsoleLevel = 1;
  static constexpr const char *ConsoleLevelVariable = "TALLIX_CONSOLE_LOG";
  static void SetConsoleLevel(unsigned level);
  static unsigned GetConsoleLevel();
  static std::shared_ptr<LoggingDestination> GetDefaultDestination();

  // The contexts; any of them may be null, test before use. They stay the
  // same objects when the destination changes.
  LoggingContext *Info = nullptr;
  LoggingContext *Detail = nullptr;
  LoggingContext *Debug3 = nullptr;
  LoggingContext *Debug4 = nullptr;
  LoggingContext *Debug5 = nullptr;
  LoggingContext *Debug10 = nullptr;
  LoggingContext *Error = nullptr;
  LoggingContext *Warning = nullptr;

 private:
  static constexpr std::size_t ContextCount = 8;

  std::string name_;
  std::shared_ptr<LoggingDestination> destination_;
  // Where the contexts above live.
  std::array<std::optional<LoggingContext>, ContextCount> contexts_;
};

// The address and port SendSyslog writes to when none is given
// (127.0.0.1 port 514 unless changed).
void SetSyslogTarget(const std::string &address, std::uint16_t port);

// One syslog datagram: priority 15 for kind 1, 16 for kind 2, 17 otherwise,
// the UTC time, the host name, the program name and the text. False when the
// datagram could not be written.
bool SendSyslog(int kind, const std::string &text);
bool SendSyslog(int kind, const std::string &text, const std::string &address, std::uint16_t port);

}  // namespace Tools
