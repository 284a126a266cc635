/*
 * Checks that the JSON console line gives its time as local time with the UTC offset of the zone
 * that TZ names, at one moment shortly after a year's end in UTC. For example, 01:00:00.123 UTC on
 * 1 January 2026 under CST-8 reads 09:00:00.123+08:00. Zones behind UTC fall back into the
 * previous year's last day.
 */
#include "host/ConsoleLineFormat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

#include "tests/common/TScopedVariable.h"

namespace {

using namespace std::chrono;

// The JSON line's time in the zone TZ names, for a moment given in UTC.
std::string JsonTime(const char* zone, sys_time<milliseconds> moment) {
  const TScopedVariable variable("TZ", zone);
  tzset();
  const std::string line = FormatConsoleLine(TLogFormat::Json, {moment, "info", "log", "x"});
  tzset();
  const std::string start = "{\"time\":\"";
  const size_t end = line.find('"', start.size());
  // A line that does not start with the time key is returned whole, so the failing expectation
  // shows what was actually written.
  if (line.rfind(start, 0) != 0 || end == std::string::npos) return line;
  return line.substr(start.size(), end - start.size());
}

}  // namespace

TEST(ConsoleLineFormat, TheJsonTimeIsLocalWithTheZonesOffset) {
  const sys_time<milliseconds> newYear = sys_days(year(2026) / January / 1) + hours(1) + milliseconds(123);
  const struct {
    const char* zone;
    const char* time;
  } cases[] = {
      {"UTC0", "2026-01-01T01:00:00.123+00:00"},
      {"CST-8", "2026-01-01T09:00:00.123+08:00"},
      {"NPT-5:45", "2026-01-01T06:45:00.123+05:45"},
      // Behind UTC, back across the year's end.
      {"NST+3:30", "2025-12-31T21:30:00.123-03:30"},
      {"HST+10", "2025-12-31T15:00:00.123-10:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonTime(c.zone, newYear), c.time) << c.zone;
}
