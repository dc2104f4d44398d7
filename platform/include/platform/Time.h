// The tick clock and the time texts the system prints.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace plat {

// Milliseconds on the steady clock; only differences mean anything.
std::int64_t TickCount();

// "yyyy/MM/dd hh:mm:ss.uuu": four-digit year, 24-hour time, milliseconds;
// local time unless utc is set.
std::string FormatLogTime(std::chrono::system_clock::time_point when, bool utc = false);

// "MMM dd hh:mm:ss" in UTC, the month as its English abbreviation.
std::string FormatSyslogTime(std::chrono::system_clock::time_point when);

// RFC 1123 in the local zone, English names, whole seconds:
// "Mon, 14 Dec 2026 21:05:09 +0100"; a zone at UTC prints as "GMT".
std::string FormatRFC1123Time(std::chrono::system_clock::time_point when);

}  // namespace plat
