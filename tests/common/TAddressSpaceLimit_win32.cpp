// The process is put in a job of its own whose limit on the memory one
// process commits is what it commits now plus the headroom; the limit is
// lifted at the end (a process cannot leave its job).
#include <windows.h>
#include <psapi.h>

#include "tests/common/TAddressSpaceLimit.h"

TAddressSpaceLimit::TAddressSpaceLimit(size_t headroomBytes) {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                       sizeof counters);
  Job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limit{};
  limit.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
  limit.ProcessMemoryLimit = counters.PrivateUsage + headroomBytes;
  SetInformationJobObject(Job, JobObjectExtendedLimitInformation, &limit, sizeof limit);
  AssignProcessToJobObject(Job, GetCurrentProcess());
}

TAddressSpaceLimit::~TAddressSpaceLimit() {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION none{};
  SetInformationJobObject(Job, JobObjectExtendedLimitInformation, &none, sizeof none);
  CloseHandle(Job);
}
