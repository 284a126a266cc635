#include <windows.h>

#include "tests/common/ThreadCpuTime.h"

namespace {

long long HundredNanoseconds(const FILETIME& time) {
  return static_cast<long long>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

}  // namespace

long ThreadCpuMs() {
  FILETIME created{}, exited{}, kernel{}, user{};
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  return static_cast<long>((HundredNanoseconds(kernel) + HundredNanoseconds(user)) / 10000);
}
