/*
 * Monotonic millisecond ticks, plus wall-clock formatting for logs, syslog and HTTP-style dates.
 * Each formatter converts a time point into broken-down fields through the reentrant gmtime_r or
 * localtime_r.
 */
#include "platform/Time.h"

#include <cstdio>
#include <ctime>

namespace plat {

// Based on steady_clock, so values never go back when the wall clock is set; only differences
// between calls are meaningful.
std::int64_t TickCount() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace {

std::tm Broken(std::chrono::system_clock::time_point when, bool utc) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  if (utc)
    gmtime_r(&t, &tm);
  else
    localtime_r(&t, &tm);
  return tm;
}

const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string FormatLogTime(std::chrono::system_clock::time_point when, bool utc) {
  using namespace std::chrono;
  // to_time_t may round; take the milliseconds from the truncated second.
  auto secs = floor<seconds>(when);
  // For a time 1234 ms past a whole second, the fields come from that second and the milliseconds
  // are 234.
  auto ms = duration_cast<milliseconds>(when - secs).count();
  std::tm tm = Broken(secs, utc);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

std::string FormatSyslogTime(std::chrono::system_clock::time_point when) {
  // Always UTC, with the day padded to two digits.
  std::tm tm = Broken(std::chrono::floor<std::chrono::seconds>(when), true);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s %02d %02d:%02d:%02d", months[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return buf;
}

std::string FormatRFC1123Time(std::chrono::system_clock::time_point when) {
  static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::tm tm = Broken(std::chrono::floor<std::chrono::seconds>(when), false);
  char zone[8] = "GMT";
  // The offset comes from the local time zone: +3600 s gives "+0100" and -19800 s gives "-0530",
  // while a zero offset keeps "GMT".
  if (tm.tm_gmtoff != 0) {
    long minutes = tm.tm_gmtoff / 60;
    char sign = minutes < 0 ? '-' : '+';
    if (minutes < 0) minutes = -minutes;
    std::snprintf(zone, sizeof zone, "%c%02ld%02ld", sign, (minutes / 60) % 100, minutes % 60);
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %s", days[tm.tm_wday % 7], tm.tm_mday,
                months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, zone);
  return buf;
}

}  // namespace plat
