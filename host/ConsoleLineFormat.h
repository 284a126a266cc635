// The headless console's lines on standard output, in the format the
// operator chose: text ("time kind text", for a terminal and grep) or JSON
// (one object per line, for the journal and log collectors). Either way an
// entry is one line of UTF-8, whatever its GBK text holds. Pure functions,
// safe on any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

enum class TLogFormat { Text, Json };

// The format "text" or "json" names (as `serve --log-format` and
// $HUBSVC_LOG_FORMAT spell them, in any case); nothing for other names.
std::optional<TLogFormat> ParseLogFormat(const std::string& name);

// What one line tells.
struct TConsoleLine {
  std::chrono::system_clock::time_point Time;
  const char* Kind = "";    // info, error, status or state
  const char* Source = "";  // log (the log view), status (a status line) or start (the start sequence)
  std::string Text;         // GBK
};

// The line with its '\n'. Text: the local time to the second, the kind and
// the text, a blank between them; a carriage return or line feed in the
// text shows as \r or \n, other control characters as '?'. JSON: an object
// {"time","kind","source","text"} whose time is ISO 8601 to the
// millisecond with the local offset. Bytes that are no GBK become '?'.
std::string FormatConsoleLine(TLogFormat format, const TConsoleLine& line);
