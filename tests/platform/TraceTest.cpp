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
