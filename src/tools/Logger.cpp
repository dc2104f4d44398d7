/*
 * Writes log lines to shared destinations through per-level contexts. A Logger holds a
 * destination, a name and eight LoggingContexts built in place, each with a fixed tag and level. A
 * context builds a header from its tag and the logger's name and passes it, with its level, to the
 * destination. The destination drops messages above its own level and writes the rest after a
 * prefix of time, thread and source position. Process-wide state (the default destination and
 * level, the lock shared by some destinations, the start tick and the widest header seen) lives in
 * a globals object that is never destroyed.
 */
#include "tools/Logger.h"

#include "platform/Strings.h"
#include "platform/Thread.h"
#include "platform/Time.h"
#include "platform/Trace.h"

#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <vector>

namespace Tools {

namespace {

struct LoggerGlobals {
  plat::Mutex lock;  // default destination, default level, every switch of destination
  std::shared_ptr<LoggingDestination> defaultDestination;
  unsigned defaultLevel = 3;
  unsigned defaultFileOptions = LogAppend | LogThread | LogDateAndTime;
  plat::Mutex writeLock;  // shared by destinations with the shared-lock flag
  std::int64_t startTick = plat::TickCount();
  // Widest header shown so far; it is only ever raised, so headers line up across all
  // destinations.
  std::atomic<int> longestHeader{0};
};

LoggerGlobals &Globals() {
  // Never destroyed: loggers of static objects may log while others are
  // already being torn down.
  static LoggerGlobals *globals = new LoggerGlobals;
  return *globals;
}

// Built with the process, so the elapsed time starts at start-up.
[[maybe_unused]] const bool globalsBuilt = (Globals(), true);

// Lock-free maximum: a failed compare_exchange reloads seen, and the loop ends once seen is at
// least length or the store succeeds. Returns the larger of the two values.
int RaiseLongestHeader(int length) {
  auto &longest = Globals().longestHeader;
  int seen = longest.load();
  while (length > seen && !longest.compare_exchange_weak(seen, length)) {
  }
  return length > seen ? length : seen;
}

std::string ThreadField() {
  std::ostringstream out;
  if (plat::Thread::Current()) {
    std::string name = plat::Thread::CurrentName();
    // Names up to 23 characters are right-aligned in a 23-wide field; longer names keep 10
    // characters from each end around "...", 23 in all.
    if (name.size() <= 23)
      out << std::setw(23) << name;
    else
      out << name.substr(0, 10) << "..." << name.substr(name.size() - 10);
  } else {
    // Threads without a plat::Thread object show their numeric id in hex instead.
    out << "ThreadID=0x" << std::hex << std::setw(8) << std::setfill('0') << plat::Thread::CurrentId();
  }
  return out.str();
}

std::string BaseName(const char *path) {
  std::string s(path);
  auto pos = s.rfind('/');
  // Forward slashes are searched first; a backslash is used only in a path with no forward slash.
  if (pos == std::string::npos) pos = s.rfind('\\');
  return pos == std::string::npos ? s : s.substr(pos + 1);
}

std::vector<std::string> NonEmptyLines(const std::string &message) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // Splits on line feeds and drops empty pieces: "a\n\nb\n" gives {"a", "b"}, and an empty message
  // gives none. The <= lets a piece after the last line feed be tested.
  while (start <= message.size()) {
    std::size_t end = message.find('\n', start);
    if (end == std::string::npos) end = message.size();
    if (end > start) pieces.push_back(message.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// A line as it may be written: control characters other than tabs (a line
// feed at either end of a one-line message, and the carriage return of a
// CRLF, aside) are shown as \xNN, so text from the network can neither
// start a line of its own nor steer a terminal; and it is cut at the limit.
std::string Printable(const std::string &text) {
  std::string out;
  // Room for a line cut at the limit plus its "..." marker.
  out.reserve(std::min(text.size(), LoggingDestination::MaxLineLength) + 4);
  const std::size_t first = text.find_first_not_of('\n');
  const std::size_t last = text.find_last_not_of('\n');
  // True for a line feed before the first or after the last non-line-feed character; in a text of
  // only line feeds, first is npos, so every one counts.
  const auto endingLineFeed = [&](std::size_t i) {
    return i < text.size() && text[i] == '\n' && (i < first || i > last);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Once the output reaches the limit, the rest of the text is replaced by "...".
    if (out.size() >= LoggingDestination::MaxLineLength) {
      out += "...";
      break;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x20 up are kept except DEL; below that, only tabs, line feeds at either end, and
    // a carriage return directly before such a line feed are kept. Example: "ok\r\n" keeps all
    // four bytes, while "a\rb" escapes the \r.
    const bool kept =
        c >= 0x20 ? c != 0x7f : c == '\t' || endingLineFeed(i) || (c == '\r' && endingLineFeed(i + 1));
    if (kept)
      out += static_cast<char>(c);
    else
      plat::AppendEscapedByte(out, c);
  }
  return out;
}

std::string TrimSpace(const std::string &s) {
  const char *ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace

// ---------------------------------------------------------------------------

LoggingDestination::LoggingDestination(std::ostream *stream, unsigned options, bool sharedLock)
    : stream_(stream), options_(options), sharedLock_(sharedLock) {}

void LoggingDestination::WriteLine(const std::string &line, unsigned) {
  if (!stream_) return;
  *stream_ << line << std::endl;
}

void LoggingDestination::Write(const char *file, int line, unsigned level, const std::string &header,
                               const std::string &message) {
  // The level test comes before the lock, so a dropped message costs no locking.
  if (level > GetLevel()) return;
  // Destinations with the shared-lock flag serialise on one process-wide lock so their lines do
  // not interleave; the others use their own lock.
  plat::Lock lock(sharedLock_ ? Globals().writeLock : lock_);
  if (!stream_) return;

  const unsigned options = options_;
  std::ostringstream prefix;
  if (options & LogDateAndTime)
    prefix << plat::FormatLogTime(std::chrono::system_clock::now(), (options & LogGMTTime) != 0) << '\t';
  if (options & LogElapsedTime) {
    double secs = static_cast<double>(plat::TickCount() - Globals().startTick) / 1000.0;
    prefix << std::fixed << std::setprecision(3) << std::setw(10) << secs << '\t';
  }
  if (options & LogThread) prefix << ThreadField() << '\t';
  if (options & LogThreadAddress)
    prefix << std::hex << std::setfill('0') << std::setw(7)
           << reinterpret_cast<std::uintptr_t>(plat::Thread::Current()) << std::dec << std::setfill(' ') << '\t';
  if ((options & LogFileAndLine) && file) prefix << std::setw(16) << BaseName(file) << '(' << line << ")\t";

  const std::string shown = Printable(header);
  const int longest = RaiseLongestHeader(static_cast<int>(shown.size()));
  // Headers are padded with dots to 30 columns until one longer than 27 appears; after that, each
  // header pads to the longest seen plus 3. Example: a longest header of 35 gives a width of 38.
  const int width = longest <= 27 ? 30 : longest + 3;
  prefix << std::left << std::setfill('.') << std::setw(width) << shown << std::setfill(' ') << std::right
         << "| ";
  const std::string p = prefix.str();

  const auto pieces = NonEmptyLines(message);
  // A message with one non-empty line is written whole, untrimmed, on the prefix line. Anything
  // else is framed by two prefix-only lines, with each piece trimmed and indented by a tab.
  if (pieces.size() == 1) {
    WriteLine(p + Printable(message), level);
    return;
  }
  WriteLine(p + " ", level);
  for (const auto &piece : pieces) WriteLine(p + "\t" + Printable(TrimSpace(piece)), level);
  if (pieces.empty()) WriteLine(p + "\t", level);  // an empty message still shows one (empty) line
  WriteLine(p + " ", level);
}

LoggingFileStream::LoggingFileStream(const std::string &path, unsigned options, std::uintmax_t limit)
    : LoggingDestination(nullptr, options, false) {
  // LogAppend is passed on as the file's append flag, and limit is passed on unchanged.
  file_ = std::make_unique<plat::LogFile>(path, (options & LogAppend) != 0, limit);
  // On failure stream_ stays null, so Write returns at once and nothing is logged.
  if (!file_->IsOpen()) {
    std::cerr << "Could not open file " << path << "for logging" << std::endl;
    file_.reset();
    return;
  }
  stream_ = &file_->Stream();
}

// Lines go through the log file object's own WriteLine, not through stream_.
void LoggingFileStream::WriteLine(const std::string &line, unsigned) {
  if (file_) file_->WriteLine(line);
}

namespace {

unsigned ConsoleLevelAtStart() {
  const char *asked = std::getenv(Logger::ConsoleLevelVariable);
  // An unset, empty, non-numeric or trailing-garbage value, or one above 10, gives the default:
  // "4" gives 4, while "4x" gives the default.
  if (asked == nullptr || *asked == '\0') return Logger::DefaultConsoleLevel;
  char *end = nullptr;
  const unsigned long level = std::strtoul(asked, &end, 10);
  return *end == '\0' && level <= 10 ? static_cast<unsigned>(level) : Logger::DefaultConsoleLevel;
}

std::atomic<unsigned> &ConsoleLevel() {
  // Read from the environment once, on first use; SetConsoleLevel replaces it afterwards.
  static std::atomic<unsigned> level{ConsoleLevelAtStart()};
  return level;
}

}  // namespace

// Console lines carry date and time only, with no thread or source fields.
LoggingConsoleStream::LoggingConsoleStream() : LoggingDestination(&std::cerr, LogAppend | LogDateAndTime, true) {}

void LoggingConsoleStream::Write(const char *file, int line, unsigned level, const std::string &header,
                                 const std::string &message) {
  // The console filters twice: a message must pass this console level and also the destination's
  // own level in the base Write.
  if (level > ConsoleLevel().load()) return;
  LoggingDestination::Write(file, line, level, header, message);
}

// ---------------------------------------------------------------------------

LoggingContext::LoggingContext(std::shared_ptr<LoggingDestination> destination, const char *tag, unsigned level,
                               const std::string &name)
    : destination_(std::move(destination)), level_(level), tag_(tag), name_(name) {
  // A null destination is reported, but the context is still built; LogAs then writes nothing.
  if (!destination_) plat::AssertionFailed(__FILE__, __LINE__, "logging context without a destination");
}

void LoggingContext::Log(const char *file, int line, const std::string &message) {
  plat::Lock lock(lock_);
  LogAs(file, line, name_, message);
}

void LoggingContext::LogAs(const char *file, int line, const std::string &name, const std::string &message) {
  plat::Lock lock(lock_);
  if (!destination_) return;
  // The header is the tag alone, or, with a name such as call-1, "KVX INF: [call-1]".
  std::string header = name.empty() ? std::string(tag_) : std::string(tag_) + ": [" + name + "]";
  destination_->Write(file, line, level_, header, message);
}

void LoggingContext::SetName(const std::string &name) {
  plat::Lock lock(lock_);
  name_ = name;
}

std::string LoggingContext::GetName() const {
  plat::Lock lock(lock_);
  return name_;
}

void LoggingContext::SetDestination(std::shared_ptr<LoggingDestination> destination) {
  // old is declared before the lock, so the previous destination is released only after lock_ is
  // freed.
  std::shared_ptr<LoggingDestination> old;
  plat::Lock lock(lock_);
  old = std::move(destination_);
  destination_ = std::move(destination);
}

// ---------------------------------------------------------------------------

Logger::Logger() {
  auto &g = Globals();
  plat::Lock lock(g.lock);
  // Copying the default shares it; when none was set, each logger gets its own console stream at
  // the default level.
  if (g.defaultDestination) {
    destination_ = g.defaultDestination;
  } else {
    auto console = std::make_shared<LoggingConsoleStream>();
    console->SetLevel(g.defaultLevel);
    destination_ = std::move(console);
  }
  CreateContexts();
}

Logger::~Logger() { DeleteContexts(); }

bool Logger::CreateContexts() {
  plat::Lock lock(Globals().lock);
  if (!destination_) return false;
  struct Spec {
    LoggingContext *Logger::*slot;
    const char *tag;
    unsigned level;
  };
  // The order fixes which slot of contexts_ each context uses; the static_assert keeps the count
  // in step with ContextCount.
  static const Spec specs[] = {
      {&Logger::Info, "KVX INF", 1},    {&Logger::Detail, "KVX DTL", 2},  {&Logger::Debug3, "KVX DBG", 3},
      {&Logger::Debug4, "KVX DBG", 4},  {&Logger::Debug5, "KVX DBG", 5},  {&Logger::Debug10, "KVX DBG", 10},
      {&Logger::Error, "KVX ERR", 1},   {&Logger::Warning, "KVX WRN", 1},
  };
  static_assert(std::size(specs) == ContextCount);
  for (std::size_t i = 0; i < ContextCount; ++i) {
    const Spec &s = specs[i];
    LoggingContext *&ctx = this->*(s.slot);
    // A context another thread may be writing through is re-pointed, never
    // destroyed, so nobody is left holding a destroyed one.
    if (ctx) {
      ctx->SetDestination(destination_);
      ctx->SetName(name_);
    } else {
      // Kept within the logger: a logger made for every transaction costs
      // no allocation per context.
      ctx = &contexts_[i].emplace(destination_, s.tag, s.level, name_);
    }
  }
  return true;
}

void Logger::DeleteContexts() {
  // Pointers are cleared before the contexts are destroyed, so none is left pointing at a
  // destroyed context.
  for (LoggingContext **slot : {&Info, &Detail, &Debug3, &Debug4, &Debug5, &Debug10, &Error, &Warning})
    *slot = nullptr;
  for (auto &context : contexts_) context.reset();
}

void Logger::SetName(const std::string &name) {
  plat::Lock lock(Globals().lock);
  name_ = name;
  for (LoggingContext *ctx : {Info, Detail, Debug3, Debug4, Debug5, Debug10, Error, Warning})
    if (ctx) ctx->SetName(name);
}

std::string Logger::GetName() const {
  plat::Lock lock(Globals().lock);
  return name_;
}

bool Logger::SetDestination(LoggingDestination *destination, bool owned) {
  // A null destination makes CreateContexts return false, and the contexts keep the destination
  // they had.
  if (!destination) return SetDestination(std::shared_ptr<LoggingDestination>());
  if (owned) return SetDestination(std::shared_ptr<LoggingDestination>(destination));
  // Not owned: a no-op deleter is used, so the caller must keep the destination alive while any
  // context uses it.
  return SetDestination(std::shared_ptr<LoggingDestination>(destination, [](LoggingDestination *) {}));
}

bool Logger::SetDestination(std::shared_ptr<LoggingDestination> destination) {
  plat::Lock lock(Globals().lock);
  // The destination this logger owned until now goes when its last context
  // (here or in a logger that copied it) lets go of it.
  destination_ = std::move(destination);
  return CreateContexts();
}

void Logger::CopyFrom(const Logger &other) {
  if (&other == this) return;
  // Shares the other logger's destination object rather than copying it.
  SetDestination(other.GetDestination());
  SetName(other.GetName());
}

std::shared_ptr<LoggingDestination> Logger::GetDestination() const {
  plat::Lock lock(Globals().lock);
  return destination_;
}

void Logger::SetDefaultLevel(unsigned level) {
  auto &g = Globals();
  plat::Lock lock(g.lock);
  g.defaultLevel = level;
  // Only the default destination is updated; a console stream made earlier by a logger keeps its
  // own level.
  if (g.defaultDestination) g.defaultDestination->SetLevel(level);
}

unsigned Logger::GetDefaultLevel() {
  auto &g = Globals();
  plat::Lock lock(g.lock);
  return g.defaultLevel;
}

void Logger::SetConsoleLevel(unsigned level) { ConsoleLevel() = level; }

unsigned Logger::GetConsoleLevel() { return ConsoleLevel().load(); }

void Logger::SetDefaultLogFile(const std::string &path, std::uintmax_t limit) {
  auto &g = Globals();
  plat::Lock lock(g.lock);
  // The new file takes the default options and level. Loggers built earlier keep their
  // destination, and only loggers built later take this one.
  auto file = std::make_shared<LoggingFileStream>(path, g.defaultFileOptions, limit);
  file->SetLevel(g.defaultLevel);
  // A replaced default stays alive for the loggers that still write to it.
  g.defaultDestination = std::move(file);
}

std::shared_ptr<LoggingDestination> Logger::GetDefaultDestination() {
  auto &g = Globals();
  plat::Lock lock(g.lock);
  return g.defaultDestination;
}

}  // namespace Tools
