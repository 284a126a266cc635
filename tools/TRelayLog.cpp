#include "tools/TRelayLog.h"

#include <ctime>

void TRelayLog::Line(const std::string& utf8) {
  TMutexLock guard(OutputLock);
  // std::localtime answers in a buffer of the C library's, one per thread
  // on Windows and one per process elsewhere; in rmo only this log reads the
  // local time, and it does so under its lock. The time is taken there too,
  // so that the lines come out in its order.
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  char time[32] = "";
  if (local != nullptr) std::strftime(time, sizeof time, "%Y-%m-%d %H:%M:%S", local);
  const std::string line = std::string(time) + " " + utf8 + "\n";
  std::fwrite(line.data(), 1, line.size(), Output);
  std::fflush(Output);
}
