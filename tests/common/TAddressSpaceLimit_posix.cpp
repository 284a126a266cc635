/*
 * Sets the soft RLIMIT_AS to the current VmSize plus the headroom, and restores the saved limits
 * on destruction.
 */
#include "tests/common/TAddressSpaceLimit.h"

#include <fstream>
#include <string>

namespace {

size_t CurrentVirtualBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // VmSize is given in kB; without that line the answer is 0, and the cap is the headroom alone.
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

}  // namespace

TAddressSpaceLimit::TAddressSpaceLimit(size_t headroomBytes) {
  getrlimit(RLIMIT_AS, &Previous);
  rlimit capped = Previous;
  capped.rlim_cur = CurrentVirtualBytes() + headroomBytes;
  setrlimit(RLIMIT_AS, &capped);
}

TAddressSpaceLimit::~TAddressSpaceLimit() { setrlimit(RLIMIT_AS, &Previous); }
