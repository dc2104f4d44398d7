/*
 * Checks the time formatting helpers, the tick counter and the Md5 digest against fixed instants
 * and known digests. At builds a UTC instant from calendar fields, and ZoneScope sets TZ for one
 * block and then restores it, because FormatRFC1123Time writes in the local zone.
 */
#include "platform/Md5.h"
#include "platform/Time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

using namespace plat;

namespace {

// Going through sys_days keeps the instant in UTC, with no local zone involved.
std::chrono::system_clock::time_point At(int y, int mo, int d, int h, int mi, int s, int ms) {
  using namespace std::chrono;
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
}

TEST(Time, LogAndSyslogFormats) {
  auto t = At(2024, 3, 7, 9, 5, 4, 7);
  EXPECT_EQ(FormatLogTime(t, true), "2024/03/07 09:05:04.007");
  EXPECT_EQ(FormatSyslogTime(t), "Mar 07 09:05:04");
  // The 999 ms must be dropped, not rounded up into the next year.
  EXPECT_EQ(FormatSyslogTime(At(2023, 12, 31, 23, 59, 59, 999)), "Dec 31 23:59:59");
  EXPECT_TRUE(std::regex_match(FormatLogTime(std::chrono::system_clock::now()),
                               std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3})")));
}

// The local zone is the process's TZ; each case sets its own and puts the
// old one back.
class ZoneScope {
 public:
  // Remembers whether TZ was set at all, so the destructor can restore or unset it; tzset makes
  // the C library reread the variable.
  explicit ZoneScope(const char *zone) {
    const char *old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneScope() {
    if (hadOld_)
      ::setenv("TZ", old_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

TEST(Time, RFC1123InTheLocalZone) {
  auto t = At(2026, 12, 14, 20, 5, 9, 999);
  {
    ZoneScope zone("UTC0");
    // A zero offset is written as GMT, not +0000.
    EXPECT_EQ(FormatRFC1123Time(t), "Mon, 14 Dec 2026 20:05:09 GMT");
  }
  {
    // POSIX TZ signs run opposite to UTC offsets: CET-1 is one hour ahead, so 20:05:09 becomes
    // 21:05:09 +0100.
    ZoneScope zone("CET-1");
    EXPECT_EQ(FormatRFC1123Time(t), "Mon, 14 Dec 2026 21:05:09 +0100");
  }
  {
    // NST+3:30 is three and a half hours behind, so 02:00 on 1 March 2024 becomes 22:30 on the
    // leap day before.
    ZoneScope zone("NST+3:30");
    EXPECT_EQ(FormatRFC1123Time(At(2024, 3, 1, 2, 0, 0, 0)), "Thu, 29 Feb 2024 22:30:00 -0330");
  }
}

TEST(Time, TickCountIsMonotonic) {
  // Only non-decreasing order is checked, since two quick calls may return the same tick.
  auto a = TickCount();
  auto b = TickCount();
  EXPECT_LE(a, b);
}

TEST(Md5, KnownAnswers) {
  EXPECT_EQ(Md5::ToHex(Md5::Encode("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5::ToHex(Md5::Encode("abc")), "900150983cd24fb0d6963f7d28e17f72");
  Md5 md5;
  md5.Process("Mufasa:testrealm@host.com");
  md5.Process(":Circle Of Life");
  // Data fed in pieces digests as their concatenation.
  EXPECT_EQ(Md5::ToHex(md5.Complete()), "939e7578ed9e3c518a452acee763bce9");
  md5.Process("abc");  // a new digest after Complete
  // Complete resets the state, so this digest equals a fresh one of "abc".
  EXPECT_EQ(Md5::ToHex(md5.Complete()), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
