#include "tools/TRelayLog.h"

#include <ctime>

void TRelayLog::Line(const std::string& utf8) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char time[32];
  std::strftime(time, sizeof time, "%Y-%m-%d %H:%M:%S", &local);
  const std::string line = std::string(time) + " " + utf8 + "\n";
  TMutexLock guard(OutputLock);
  std::fwrite(line.data(), 1, line.size(), Output);
  std::fflush(Output);
}
