#include "platform/TProcessStats.h"

#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// FILETIME counts 100-nanosecond steps; its epoch is 1601-01-01, which is
// this many steps before 1970-01-01.
constexpr double kStepsPerSecond = 1e7;
constexpr uint64_t kStepsBeforeUnixEpoch = 116444736000000000ULL;

// Windows limits each process to 2^24 handles, whatever it asks for: the
// figure the Prometheus clients give on Windows.
constexpr double kMaxHandles = 16777216;

uint64_t Steps(const FILETIME& time) {
  return static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

// The threads of this process in a snapshot of the system's.
double ThreadCount() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const DWORD self = GetCurrentProcessId();
  double count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

// The address space the process has reserved or committed, region by
// region, as Linux counts its virtual size: a few thousand regions, walked
// in well under a millisecond.
double AddressSpaceInUse() {
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  const auto* at = static_cast<const char*>(system.lpMinimumApplicationAddress);
  const auto* end = static_cast<const char*>(system.lpMaximumApplicationAddress);
  double bytes = 0;
  MEMORY_BASIC_INFORMATION region{};
  while (at < end && VirtualQuery(at, &region, sizeof region) == sizeof region && region.RegionSize > 0) {
    if (region.State != MEM_FREE) bytes += static_cast<double>(region.RegionSize);
    at = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
  }
  return bytes;
}

// The handles of this process in the system's table of them. Wine answers
// GetProcessHandleCount with 0, which no running process has; its table is
// small and tells the count there.
double HandlesInSystemTable() {
  std::vector<char> table(64 * 1024);
  for (int attempt = 0; attempt < 8; ++attempt) {
    ULONG needed = 0;
    const NTSTATUS status = NtQuerySystemInformation(SystemHandleInformation, table.data(),
                                                     static_cast<ULONG>(table.size()), &needed);
    if (status == static_cast<NTSTATUS>(0xC0000004L)) {  // the table did not fit
      table.resize(std::max<size_t>(table.size() * 2, needed));
      continue;
    }
    if (status < 0) return 0;
    const auto* handles = reinterpret_cast<const SYSTEM_HANDLE_INFORMATION*>(table.data());
    const DWORD self = GetCurrentProcessId();
    double count = 0;
    for (ULONG i = 0; i < handles->Count; ++i) {
      if (handles->Handle[i].OwnerPid == self) ++count;
    }
    return count;
  }
  return 0;
}

}  // namespace

TProcessStats TProcessStats::Read() {
  const HANDLE process = GetCurrentProcess();
  TProcessStats stats;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (GetProcessTimes(process, &created, &exited, &kernel, &user)) {
    stats.CpuSeconds = static_cast<double>(Steps(kernel) + Steps(user)) / kStepsPerSecond;
    stats.StartTime = static_cast<double>(Steps(created) - kStepsBeforeUnixEpoch) / kStepsPerSecond;
  }
  DWORD handles = 0;
  if (GetProcessHandleCount(process, &handles)) stats.OpenFiles = handles;
  if (stats.OpenFiles == 0) stats.OpenFiles = HandlesInSystemTable();
  stats.MaxOpenFiles = kMaxHandles;
  stats.VirtualBytes = AddressSpaceInUse();
  PROCESS_MEMORY_COUNTERS counters{};
  if (GetProcessMemoryInfo(process, &counters, sizeof counters)) {
    stats.ResidentBytes = static_cast<double>(counters.WorkingSetSize);
  }
  stats.Threads = ThreadCount();
  return stats;
}
