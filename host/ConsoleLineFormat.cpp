#include "host/ConsoleLineFormat.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "host/StatusPage.h"
#include "platform/GbkText.h"
#include "platform/TextHelpers.h"

namespace {

std::tm LocalTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

// How far the local time is ahead of UTC, in seconds: its fields read as
// if they were UTC, less the moment itself (where the C library keeps it,
// tm_gmtoff holds the same; Windows' does not).
long UtcOffsetSeconds(const std::tm& local, std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const sys_days date = year(local.tm_year + 1900) / month(static_cast<unsigned>(local.tm_mon + 1)) /
                        day(static_cast<unsigned>(local.tm_mday));
  const sys_seconds fields = date + hours(local.tm_hour) + minutes(local.tm_min) + seconds(local.tm_sec);
  return static_cast<long>((fields - sys_seconds(seconds(system_clock::to_time_t(time)))).count());
}

// "yyyy-mm-dd hh:nn:ss", as the log view's entries read.
std::string TextTime(std::chrono::system_clock::time_point time) {
  const std::tm local = LocalTime(time);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// "yyyy-mm-ddThh:nn:ss.zzz+hh:mm": the local time, so that it reads as the
// text lines and the daily files do, with the offset that makes it exact.
std::string IsoTime(std::chrono::system_clock::time_point time) {
  const std::tm local = LocalTime(time);
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
  const long offsetMinutes = UtcOffsetSeconds(local, time) / 60;
  char text[48];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  std::snprintf(text + length, sizeof text - length, ".%03d%c%02ld:%02ld", static_cast<int>(milliseconds),
                offsetMinutes < 0 ? '-' : '+', std::labs(offsetMinutes) / 60, std::labs(offsetMinutes) % 60);
  return text;
}

// The text on one line: whatever ends a line in a terminal or for grep
// must not reach it.
std::string OneLine(const std::string& utf8) {
  std::string line;
  line.reserve(utf8.size());
  for (const char c : utf8) {
    if (c == '\r') {
      line += "\\r";
    } else if (c == '\n') {
      line += "\\n";
    } else if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) {
      line += '?';
    } else {
      line += c;
    }
  }
  return line;
}

}  // namespace

std::optional<TLogFormat> ParseLogFormat(const std::string& name) {
  if (SameText(name, "text")) return TLogFormat::Text;
  if (SameText(name, "json")) return TLogFormat::Json;
  return std::nullopt;
}

std::string FormatConsoleLine(TLogFormat format, const TConsoleLine& line) {
  const std::string text = GbkToUtf8(line.Text);
  if (format == TLogFormat::Json) {
    return "{\"time\":" + JsonString(IsoTime(line.Time)) + ",\"kind\":" + JsonString(line.Kind) +
           ",\"source\":" + JsonString(line.Source) + ",\"text\":" + JsonString(text) + "}\n";
  }
  return TextTime(line.Time) + " " + line.Kind + " " + OneLine(text) + "\n";
}
