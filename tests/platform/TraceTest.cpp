#include "platform/Trace.h"

#include "platform/LogFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <fstream>
#include <sstream>
#include <vector>

using namespace plat;

namespace {

struct Seen {
  unsigned level;
  std::string file;
  int line;
  std::string text;
};

TEST(Trace, LevelFiltersAndFileGetsTheLine) {
  std::vector<Seen> seen;
  Trace::SetObserver([&](unsigned l, const char *f, int n, const std::string &t) {
    seen.push_back({l, f ? f : "", n, t});
  });
  std::string path = ::testing::TempDir() + "trace_test.log";
  std::remove(path.c_str());
  ASSERT_TRUE(Trace::Open(path));
  Trace::SetLevel(0);
  PLAT_TRACE(1, "hidden");
  Trace::SetLevel(2);
  PLAT_TRACE(3, "too deep");
  PLAT_TRACE(2, "shown");
  PLAT_ASSERT(1 + 1 == 3, "arithmetic");
  Trace::Close();
  Trace::SetLevel(0);
  Trace::SetObserver(nullptr);

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].text, "shown");
  EXPECT_EQ(seen[0].level, 2u);
  EXPECT_NE(seen[0].file.find("TraceTest.cpp"), std::string::npos);
  EXPECT_EQ(seen[1].text, "Assertion fail: arithmetic");

  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_NE(all.str().find("TraceTest.cpp("), std::string::npos);
  EXPECT_NE(all.str().find(")\tshown\n"), std::string::npos);
  EXPECT_EQ(all.str().find("hidden"), std::string::npos);
  EXPECT_FALSE(Trace::Open("/nonexistent-dir/x.log"));
}

}  // namespace

namespace {

std::vector<std::string> Lines(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// A capped log file keeps to its limit with one older file beside it: the
// newest lines are in the file, the ones just before in the older file, and
// the two together hold every line from where the older file starts.
TEST(LogFile, KeepsToItsLimitWithOneOlderFile) {
  TestSupport::TempDir dir("tallix-logfile");
  const std::string path = dir.File("sip.log");
  constexpr std::uintmax_t limit = 1000;
  {
    LogFile log(path, true, limit);
    ASSERT_TRUE(log.IsOpen());
    for (int i = 0; i < 200; ++i) log.WriteLine("line " + std::to_string(1000 + i) + std::string(40, '.'));
  }
  const std::string older = path + LogFile::OlderSuffix;
  EXPECT_LE(std::filesystem::file_size(path), limit);
  EXPECT_LE(std::filesystem::file_size(older), limit);
  std::vector<std::string> lines = Lines(older);
  const std::vector<std::string> newest = Lines(path);
  ASSERT_FALSE(lines.empty());
  ASSERT_FALSE(newest.empty());
  lines.insert(lines.end(), newest.begin(), newest.end());
  EXPECT_EQ(lines.back().substr(0, 9), "line 1199");
  const int first = std::stoi(lines.front().substr(5, 4));
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].substr(0, 9), "line " + std::to_string(first + int(i))) << i;

  // Opened again for appending over its limit, the file turns at the first line.
  {
    LogFile log(path, true, 100);
    log.WriteLine("after");
  }
  EXPECT_EQ(Lines(path), std::vector<std::string>{"after"});
  EXPECT_EQ(Lines(older), newest);
}

// The trace file keeps to the limit it was opened with.
TEST(Trace, FileKeepsToItsLimit) {
  TestSupport::TempDir dir("tallix-trace");
  const std::string path = dir.File("opal.log");
  ASSERT_TRUE(Trace::Open(path, 2000));
  Trace::SetLevel(3);
  for (int i = 0; i < 300; ++i) PLAT_TRACE(3, "traced line " + std::to_string(i));
  Trace::Close();
  Trace::SetLevel(0);
  EXPECT_LE(std::filesystem::file_size(path), 2000u);
  EXPECT_LE(std::filesystem::file_size(path + LogFile::OlderSuffix), 2000u);
  const std::vector<std::string> lines = Lines(path);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("traced line 299"), std::string::npos);
}

}  // namespace

namespace {

// Every line of a trace file begins with its time stamp and holds no
// control character but tabs.
void ExpectOnlyStampedPrintableLines(const std::string &content) {
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = content.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "unterminated line";
    const std::string line = content.substr(start, end - start);
    EXPECT_TRUE(line.size() > 24 && line[4] == '/' && line[7] == '/' && line[13] == ':' && line[19] == '.')
        << "unstamped line: " << line.substr(0, 80);
    for (const char c : line) {
      const auto u = static_cast<unsigned char>(c);
      EXPECT_TRUE(u == '\t' || (u >= 0x20 && u != 0x7f)) << "byte " << int(u) << " in " << line.substr(0, 80);
    }
    start = end + 1;
  }
}

// Text from the network traced whole (a packet as received) becomes one
// stamped line per line of it, its control characters shown as \xNN, so a
// peer can neither forge a line of the file nor steer a terminal; long
// lines and long entries are cut. The observer still sees the text as given.
TEST(Trace, NetworkTextIsWrittenEscapedAndBounded) {
  TestSupport::TempDir dir("tallix-trace");
  const std::string path = dir.File("opal.log");
  std::vector<std::string> observed;
  Trace::SetObserver([&](unsigned, const char *, int, const std::string &t) { observed.push_back(t); });
  ASSERT_TRUE(Trace::Open(path));
  Trace::SetLevel(5);
  const std::string packet = std::string("RCV: 300 Bytes\r\nINVITE sip:bob@t SIP/2.0\r\n") +
                             "Subject: \x1b[2Jcleared\x07\r\n" + "X-Forged: a\r2026/01/01 00:00:00.000\tforged\r\n" +
                             "X-Nul: a" + std::string(1, '\0') + "b\x7f\r\n\r\nv=0\tbody\r\n";
  PLAT_TRACE(5, packet);
  const std::string longLine(Trace::MaxLineLength * 2, 'L');
  PLAT_TRACE(5, "long " + longLine);
  std::string longEntry;
  for (std::size_t i = 0; i * 100 < Trace::MaxEntryLength * 2; ++i) longEntry += std::string(99, 'E') + "\r\n";
  PLAT_TRACE(5, longEntry);
  PLAT_TRACE(5, "after");
  Trace::Close();
  Trace::SetLevel(0);
  Trace::SetObserver(nullptr);

  ASSERT_EQ(observed.size(), 4u);
  EXPECT_EQ(observed[0], packet);
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string content = all.str();
  ExpectOnlyStampedPrintableLines(content);
  const std::vector<std::string> lines = Lines(path);
  const auto has = [&](const std::string &tail) {
    for (const std::string &l : lines)
      if (l.ends_with(tail)) return true;
    return false;
  };
  EXPECT_TRUE(has(")\tRCV: 300 Bytes"));
  EXPECT_TRUE(has(")\tINVITE sip:bob@t SIP/2.0"));
  EXPECT_TRUE(has(")\tSubject: \\x1b[2Jcleared\\x07"));
  EXPECT_TRUE(has(")\tX-Forged: a\\x0d2026/01/01 00:00:00.000\tforged"));
  EXPECT_TRUE(has(")\tX-Nul: a\\x00b\\x7f"));
  EXPECT_TRUE(has(")\tv=0\tbody"));
  EXPECT_TRUE(has(")\tafter"));
  std::size_t entryText = 0, cutLines = 0;
  for (const std::string &l : lines) {
    EXPECT_LT(l.size(), Trace::MaxLineLength + 200);
    if (l.find(")\tlong LLL") != std::string::npos) EXPECT_TRUE(l.ends_with("L...")) << l.substr(0, 80);
    if (l.find(")\tEEE") != std::string::npos) entryText += 99;
    if (l.ends_with(")\t...")) ++cutLines;
  }
  EXPECT_GE(entryText, Trace::MaxEntryLength);
  EXPECT_LE(entryText, Trace::MaxEntryLength + 100);
  EXPECT_EQ(cutLines, 1u);  // the long entry ends with one "..." line
}

}  // namespace
