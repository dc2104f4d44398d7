#include "platform/Trace.h"

#include <gtest/gtest.h>

#include <cstdio>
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
