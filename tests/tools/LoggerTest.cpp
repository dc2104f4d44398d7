#include "tools/Logger.h"

#include "platform/Thread.h"
#include "platform/Time.h"
#include "support/ChildProcess.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

using namespace Tools;
using namespace std::chrono_literals;

namespace {

const std::string kTime = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3})";

std::string TempPath(const std::string &name) {
  std::string p = ::testing::TempDir() + "logger_" + name + "_" + std::to_string(getpid());
  std::remove(p.c_str());
  return p;
}

std::vector<std::string> ReadLines(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::string ReadAll(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A logger writing into a file of its own at the given level and options.
struct FileLogger : Logger {
  FileLogger(const std::string &path, unsigned level, unsigned options = 0x8a) {
    auto *dest = new LoggingFileStream(path, options);
    dest->SetLevel(level);
    SetDestination(dest, true);
  }
};

// Runs fn on a portable-library thread with the given name.
void OnThread(const std::string &name, std::function<void()> fn) {
  auto t = plat::Thread::Create(std::move(fn), name);
  ASSERT_TRUE(t->WaitForTermination(5000ms));
}

TEST(Logger, FileLineLayoutAndLevels) {
  std::string path = TempPath("layout");
  {
    FileLogger log(path, 3);
    log.SetName("Tx");
    OnThread("Transport( READ )", [&] {
      ASSERT_NE(log.Info, nullptr);
      log.Info->Log(__FILE__, __LINE__, "hello");
      log.Debug5->Log(__FILE__, __LINE__, "too deep");  // level 5 on a level-3 destination
      log.Debug3->Log(__FILE__, __LINE__, "just deep enough");
      log.Error->LogAs(__FILE__, __LINE__, "", "bare tag");
    });
    // A thread this library did not start is named by its id.
    log.Warning->Log(nullptr, 0, "from the test thread");
  }
  auto lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(kTime + "\t      Transport\\( READ \\)\tKVX INF: \\[Tx\\]\\.{17}\\| hello")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(kTime + "\t {6}Transport\\( READ \\)\tKVX DBG: \\[Tx\\]\\.{17}\\| just deep enough")))
      << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(kTime + "\t {6}Transport\\( READ \\)\tKVX ERR\\.{23}\\| bare tag")))
      << lines[2];
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(kTime + "\tThreadID=0x[0-9a-f]{8,}\tKVX WRN: \\[Tx\\]\\.{17}\\| from the test thread")))
      << lines[3];
}

TEST(Logger, ThreadNamesAndFileField) {
  std::string path = TempPath("threads");
  {
    FileLogger log(path, 5, 0x8a | 0x20);
    for (std::string name : {"abcdefghijklmnopqrstuvwx" /* 24 */, "abcdefghijklmnopqrstuvw" /* 23 */})
      OnThread(name, [&] { log.Info->Log("/src/transport/SIPUDPTransport.cpp", 42, "x"); });
    log.Info->Log("C:\\kvx\\Win.cpp", 7, "y");
  }
  auto lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("\tabcdefghij...opqrstuvwx\tSIPUDPTransport.cpp(42)\tKVX INF"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\tabcdefghijklmnopqrstuvw\tSIPUDPTransport.cpp(42)\tKVX INF"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("\t         Win.cpp(7)\tKVX INF"), std::string::npos) << lines[2];
}

TEST(Logger, ElapsedTimeThreadAddressAndUTCFields) {
  std::string path = TempPath("fields");
  const void *threadObject = nullptr;
  {
    FileLogger log(path, 5, 0x0004 | 0x0040 | 0x0002 | 0x0100);
    auto t = plat::Thread::Create([&] {
      threadObject = plat::Thread::Current();
      log.Info->Log(nullptr, 0, "x");
    }, "UserAgent");
    ASSERT_TRUE(t->WaitForTermination(5000ms));
  }
  auto lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 1u);
  std::ostringstream address;
  address << std::hex << std::setfill('0') << std::setw(7) << reinterpret_cast<std::uintptr_t>(threadObject);
  // Date and time (UTC), elapsed seconds with three decimals in 10 columns,
  // then the thread object's address.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(kTime + R"(\t {0,9}\d+\.\d{3}\t)" + address.str() +
                                                    R"(\tKVX INF\.+\| x)")))
      << lines[0];
  auto utcNow = plat::FormatLogTime(std::chrono::system_clock::now(), true);
  EXPECT_EQ(lines[0].substr(0, 10), utcNow.substr(0, 10));
  auto tab = lines[0].find('\t');
  EXPECT_EQ(lines[0].find('\t', tab + 1) - tab - 1, 10u);
}

TEST(Logger, MessageLinesAreSplitAndTrimmed) {
  std::string path = TempPath("split");
  {
    FileLogger log(path, 5, 0);  // no prefix fields: lines start with the header
    log.Info->Log(nullptr, 0, "INVITE sip:a@b SIP/2.0\r\nVia: x\r\n");
    log.Info->Log(nullptr, 0, "");
    log.Info->Log(nullptr, 0, "one line\n");
  }
  const std::string p = "KVX INF.......................| ";
  EXPECT_EQ(ReadAll(path), p + " \n" + p + "\tINVITE sip:a@b SIP/2.0\n" + p + "\tVia: x\n" + p + " \n" +  // CRLF pair
                               p + " \n" + p + "\t\n" + p + " \n" +                                        // empty
                               p + "one line\n\n");                                                        // own LF kept
}

TEST(Logger, ConsoleWritesTimeHeaderAndMessage) {
  std::ostringstream captured;
  auto *old = std::cerr.rdbuf(captured.rdbuf());
  {
    Logger log;  // no default file yet: a console destination at the default level
    log.SetName("UA");
    log.Warning->Log(__FILE__, __LINE__, "careful");
    log.Debug4->Log(__FILE__, __LINE__, "hidden at level 3");
  }
  std::cerr.rdbuf(old);
  EXPECT_TRUE(std::regex_match(captured.str(), std::regex(kTime + "\tKVX WRN: \\[UA\\]\\.{17}\\| careful\n")))
      << captured.str();
}

// Every logger built before the SIP log file exists writes to the console
// at the default level (3, or the 5 that SIP sets): by default only
// information, warnings and errors reach it, so a flood of SIP messages
// (a detail line each) stays off the terminal; a raised console level lets
// the detail and debug lines through.
TEST(Logger, ConsoleGetsOnlyLevelOneUnlessAskedFor) {
  struct Case {
    unsigned consoleLevel;
    bool detail, debug3, debug5;
  };
  const unsigned asked = Logger::GetConsoleLevel();  // TALLIX_CONSOLE_LOG may ask for more
  for (const Case c : {Case{Logger::DefaultConsoleLevel, false, false, false}, Case{2, true, false, false},
                       Case{3, true, true, false}, Case{5, true, true, true}}) {
    SCOPED_TRACE("console level " + std::to_string(c.consoleLevel));
    Logger::SetConsoleLevel(c.consoleLevel);
    std::ostringstream captured;
    auto *old = std::cerr.rdbuf(captured.rdbuf());
    {
      auto console = std::make_shared<LoggingConsoleStream>();
      console->SetLevel(5);
      Logger log;
      log.SetDestination(console);
      log.Info->Log(__FILE__, __LINE__, "info line");
      log.Detail->Log(__FILE__, __LINE__, "detail line");
      log.Debug3->Log(__FILE__, __LINE__, "debug3 line");
      log.Debug5->Log(__FILE__, __LINE__, "debug5 line");
      log.Warning->Log(__FILE__, __LINE__, "warning line");
      log.Error->Log(__FILE__, __LINE__, "error line");
    }
    std::cerr.rdbuf(old);
    const std::string out = captured.str();
    for (const char *shown : {"| info line", "| warning line", "| error line"})
      EXPECT_NE(out.find(shown), std::string::npos) << shown << "\n" << out;
    EXPECT_EQ(c.detail, out.find("detail line") != std::string::npos) << out;
    EXPECT_EQ(c.detail, out.find("KVX DTL") != std::string::npos) << out;
    EXPECT_EQ(c.debug3, out.find("debug3 line") != std::string::npos) << out;
    EXPECT_EQ(c.debug5, out.find("debug5 line") != std::string::npos) << out;
  }
  Logger::SetConsoleLevel(asked);
  EXPECT_EQ(1u, Logger::DefaultConsoleLevel);
}

// A fresh process, as a plain run of the softphone starts: its console gets
// no detail line unless TALLIX_CONSOLE_LOG asks for more, and a value that
// is no level is ignored. The test runs itself as the child, marked by an
// environment variable of its own, and reads what the child wrote.
TEST(Logger, ConsoleLevelOfAFreshProcessComesFromTheEnvironment) {
  constexpr const char *ChildMark = "TALLIX_LOGGER_TEST_CHILD";
  if (std::getenv(ChildMark) != nullptr) {
    Logger log;  // no default file: a console destination at the default level, 3
    log.Info->Log(__FILE__, __LINE__, "child info");
    log.Detail->Log(__FILE__, __LINE__, "child detail");
    log.Debug3->Log(__FILE__, __LINE__, "child debug");
    log.Error->Log(__FILE__, __LINE__, "child error");
    return;
  }
  char self[4096] = {};
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  const std::string filter = std::string("--gtest_filter=") +
                             ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "." +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
  struct Case {
    const char *asked;  // null: the variable unset
    bool detail, debug;
  };
  for (const Case c : {Case{nullptr, false, false}, Case{"", false, false}, Case{"two", false, false},
                       Case{"2", true, false}, Case{"5", true, true}}) {
    SCOPED_TRACE(c.asked == nullptr ? std::string("unset") : std::string("\"") + c.asked + "\"");
    const std::string out = TempPath("console_child");
    std::vector<std::string> args = {"/usr/bin/env", "-u", Logger::ConsoleLevelVariable,
                                     std::string(ChildMark) + "=1"};
    if (c.asked != nullptr) args.push_back(std::string(Logger::ConsoleLevelVariable) + "=" + c.asked);
    args.push_back(self);
    args.push_back(filter);
    pid_t child = testsupport::SpawnLogged(args, out);
    ASSERT_GT(child, 0);
    const auto limit = std::chrono::steady_clock::now() + 120s;
    while (!testsupport::HasEnded(child) && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(testsupport::HasEnded(child)) << "the child did not end";
    const std::string said = TestSupport::ReadFile(out);
    std::remove(out.c_str());
    EXPECT_NE(said.find("| child info"), std::string::npos) << said;
    EXPECT_NE(said.find("| child error"), std::string::npos) << said;
    EXPECT_EQ(c.detail, said.find("child detail") != std::string::npos) << said;
    EXPECT_EQ(c.detail, said.find("KVX DTL") != std::string::npos) << said;
    EXPECT_EQ(c.debug, said.find("child debug") != std::string::npos) << said;
  }
}

// Text from the network in a name or a message neither starts a line of its
// own nor reaches the file with control characters, and an endless line is
// cut; a message's own line ends still split it.
TEST(Logger, NetworkTextCannotBreakOrFloodALine) {
  std::string path = TempPath("printable");
  {
    FileLogger log(path, 5, 0);
    // (A short name: the header column is shared by every test of the program.)
    log.Info->LogAs(nullptr, 0, "a\r\nKVX ERR", "from \x1b[2Jpeer\rover\x7f");
    log.Info->LogAs(nullptr, 0, "", "first\r\nsecond\x01");
    log.Info->Log(nullptr, 0, std::string(3 * LoggingDestination::MaxLineLength, 'x'));
  }
  const auto lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].find("KVX INF: [a\\x0d\\x0aKVX ERR]"), 0u) << lines[0];
  EXPECT_NE(lines[0].find("| from \\x1b[2Jpeer\\x0dover\\x7f"), std::string::npos) << lines[0];
  EXPECT_NE(lines[2].find("\tfirst"), std::string::npos);
  EXPECT_NE(lines[3].find("\tsecond\\x01"), std::string::npos) << lines[3];
  const std::string &longLine = lines[5];
  EXPECT_EQ(longLine.substr(longLine.size() - 3), "...");
  EXPECT_LT(longLine.size(), LoggingDestination::MaxLineLength + 100);
}

// A file destination with a limit keeps to it: one older file beside it.
TEST(Logger, FileWithALimitKeepsToIt) {
  std::string path = TempPath("capped");
  std::remove((path + plat::LogFile::OlderSuffix).c_str());
  {
    Logger log;
    auto *dest = new LoggingFileStream(path, LogAppend | LogDateAndTime, 4096);
    dest->SetLevel(5);
    log.SetDestination(dest, true);
    for (int i = 0; i < 500; ++i) log.Debug3->Log(nullptr, 0, "flood line " + std::to_string(i));
  }
  EXPECT_LE(std::filesystem::file_size(path), 4096u);
  EXPECT_LE(std::filesystem::file_size(path + plat::LogFile::OlderSuffix), 4096u);
  const auto lines = ReadLines(path);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("| flood line 499"), std::string::npos);
}

TEST(Logger, UnopenableFileIsReportedAndDropsLines) {
  std::ostringstream captured;
  auto *old = std::cerr.rdbuf(captured.rdbuf());
  {
    FileLogger log("/nonexistent-dir/x.log", 5);
    log.Info->Log(nullptr, 0, "lost");
  }
  std::cerr.rdbuf(old);
  EXPECT_EQ(captured.str(), "Could not open file /nonexistent-dir/x.logfor logging\n");
}

TEST(Logger, AppendKeepsTheFileAndPlainOpenTruncates) {
  std::string path = TempPath("append");
  { FileLogger(path, 5, 0x80).Info->Log(nullptr, 0, "first"); }
  { FileLogger(path, 5, 0x80).Info->Log(nullptr, 0, "second"); }
  EXPECT_EQ(ReadLines(path).size(), 2u);
  { FileLogger(path, 5, 0).Info->Log(nullptr, 0, "third"); }
  auto lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("third"), std::string::npos);
}

// Loggers re-pointed and copied while other threads log through them must
// never write through a destination that has been deleted.
TEST(Logger, SwitchingDestinationsWhileOthersLog) {
  std::string pathA = TempPath("switchA"), pathB = TempPath("switchB");
  FileLogger a(pathA, 5);
  Logger b;
  b.CopyFrom(a);
  std::atomic<bool> stop{false};
  std::vector<std::unique_ptr<plat::Thread>> writers;
  for (int i = 0; i < 4; ++i)
    writers.push_back(plat::Thread::Create([&] {
      while (!stop) {
        if (a.Info) a.Info->Log(__FILE__, __LINE__, "a");
        if (b.Debug5) b.Debug5->Log(__FILE__, __LINE__, "b");
      }
    }, "Writer"));
  for (int i = 0; i < 200; ++i) {
    auto *dest = new LoggingFileStream(i % 2 ? pathA : pathB, 0x8a);
    dest->SetLevel(5);
    a.SetDestination(dest, true);  // deletes nothing b still writes through
    if (i % 3 == 0) b.CopyFrom(a);
  }
  stop = true;
  for (auto &w : writers) EXPECT_TRUE(w->WaitForTermination(5000ms));
  EXPECT_EQ(b.GetName(), a.GetName());
}

TEST(Logger, SyslogDatagramReachesALoopbackSocket) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len), 0);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  SetSyslogTarget("127.0.0.1", ntohs(addr.sin_port));

  auto receive = [&] {
    char buf[2048];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  };
  auto before = plat::FormatSyslogTime(std::chrono::system_clock::now()).substr(0, 12);
  ASSERT_TRUE(SendSyslog(0, "GC: Attempt to DestroyObject() a NULL Pointer"));
  std::string got = receive();
  auto after = plat::FormatSyslogTime(std::chrono::system_clock::now()).substr(0, 12);
  // The program name is that of whatever binary runs these tests.
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(got, parts, std::regex(R"((<17> [A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d \S+ )(.*))"))) << got;
  EXPECT_EQ(parts[2].str(), program + " GC: Attempt to DestroyObject() a NULL Pointer") << got;
  // UTC time, minute precision (the send may straddle a minute).
  EXPECT_TRUE(got.substr(5, 12) == before || got.substr(5, 12) == after) << got;

  ASSERT_TRUE(SendSyslog(1, "x"));
  EXPECT_EQ(receive().substr(0, 5), "<15> ");
  ASSERT_TRUE(SendSyslog(2, "x", "127.0.0.1", ntohs(addr.sin_port)));
  EXPECT_EQ(receive().substr(0, 5), "<16> ");
  EXPECT_FALSE(SendSyslog(0, "x", "not an address", 514));
  close(fd);
  SetSyslogTarget("127.0.0.1", 514);
}

// The process-wide state below only grows or is set once: these run last.
TEST(LoggerGlobals, DefaultFileIsSharedByLaterLoggersOnly) {
  std::string path = TempPath("default");
  Logger before;
  auto beforeDest = before.GetDestination();
  Logger::SetDefaultLevel(5);
  Logger::SetDefaultLogFile(path);
  {
    Logger one, two;
    EXPECT_EQ(one.GetDestination(), two.GetDestination());
    EXPECT_EQ(one.GetDestination(), Logger::GetDefaultDestination());
    EXPECT_EQ(one.GetDestination()->GetLevel(), 5u);
    EXPECT_EQ(one.GetDestination()->GetOptions(), 0x8au);
    one.Debug5->Log(nullptr, 0, "shared");
    two.Debug10->Log(nullptr, 0, "too deep");
    // A replaced default stays usable by those still holding it.
    Logger::SetDefaultLogFile(TempPath("default2"));
    one.Info->Log(nullptr, 0, "still there");
  }
  EXPECT_EQ(before.GetDestination(), beforeDest);
  EXPECT_EQ(beforeDest->GetLevel(), 3u);
  auto lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("| still there"), std::string::npos);
}

TEST(LoggerGlobals, HeaderColumnGrowsWithTheLongestHeader) {
  std::string path = TempPath("width");
  {
    FileLogger log(path, 5, 0);
    log.SetName(std::string(27 - 11, 'n'));  // "KVX INF: [" + name + "]" is 27 characters
    log.Info->Log(nullptr, 0, "a");
    log.SetName(std::string(31 - 11, 'n'));  // 31 characters
    log.Info->Log(nullptr, 0, "b");
    log.SetName("");
    log.Info->Log(nullptr, 0, "c");
  }
  auto lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].find("| a"), 30u);
  EXPECT_EQ(lines[1].find("| b"), 34u);
  EXPECT_EQ(lines[2], "KVX INF" + std::string(27, '.') + "| c");
}

}  // namespace
