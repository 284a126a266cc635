#include "platform/TProcessStats.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The fields of /proc/self/stat after the command name, which may itself
// hold blanks and parentheses: index 0 is field 3 (the state).
std::vector<std::string> ProcessStatFields() {
  std::ifstream file("/proc/self/stat");
  std::string line;
  std::getline(file, line);
  std::vector<std::string> fields;
  const size_t nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos) return fields;
  std::istringstream rest(line.substr(nameEnd + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

uint64_t FieldValue(const std::vector<std::string>& fields, size_t index) {
  if (index >= fields.size()) return 0;
  return std::strtoull(fields[index].c_str(), nullptr, 10);
}

// Seconds since the epoch at which the system booted ("btime" of
// /proc/stat); 0 when it cannot be read.
uint64_t BootTimeSeconds() {
  std::ifstream file("/proc/stat");
  for (std::string line; std::getline(file, line);) {
    if (line.rfind("btime ", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// The open descriptors, without the one this count reads the folder with.
int64_t OpenDescriptorCount() {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return 0;
  int64_t count = 0;
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(folder);
  return std::max<int64_t>(count - 1, 0);
}

}  // namespace

TProcessStats TProcessStats::Read() {
  // Fields of /proc/self/stat, counted from the state as index 0.
  constexpr size_t kUserTicks = 11;
  constexpr size_t kSystemTicks = 12;
  constexpr size_t kThreads = 17;
  constexpr size_t kStartTicks = 19;
  constexpr size_t kVirtualBytes = 20;
  constexpr size_t kResidentPages = 21;
  const std::vector<std::string> fields = ProcessStatFields();
  const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double pageBytes = static_cast<double>(sysconf(_SC_PAGESIZE));
  // Fixed for the life of the process: read once.
  static const double startTime =
      static_cast<double>(BootTimeSeconds()) + static_cast<double>(FieldValue(fields, kStartTicks)) / ticksPerSecond;
  rlimit descriptors{};
  getrlimit(RLIMIT_NOFILE, &descriptors);

  TProcessStats stats;
  stats.CpuSeconds =
      static_cast<double>(FieldValue(fields, kUserTicks) + FieldValue(fields, kSystemTicks)) / ticksPerSecond;
  stats.OpenFiles = static_cast<double>(OpenDescriptorCount());
  stats.MaxOpenFiles = static_cast<double>(descriptors.rlim_cur);
  stats.VirtualBytes = static_cast<double>(FieldValue(fields, kVirtualBytes));
  stats.ResidentBytes = static_cast<double>(FieldValue(fields, kResidentPages)) * pageBytes;
  stats.StartTime = startTime;
  stats.Threads = static_cast<double>(FieldValue(fields, kThreads));
  return stats;
}
