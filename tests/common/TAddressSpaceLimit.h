// Caps the process's address space a given amount above what it uses now,
// for as long as the object lives: code that trusts a false length from the
// wire and allocates it fails with bad_alloc under the cap. On Linux the
// cap is RLIMIT_AS; Windows has no such cap, and the nearest is a job's
// limit on the memory a process commits (TAddressSpaceLimit_win32.cpp).
#pragma once

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <cstddef>

class TAddressSpaceLimit {
 public:
  explicit TAddressSpaceLimit(size_t headroomBytes);
  ~TAddressSpaceLimit();
  TAddressSpaceLimit(const TAddressSpaceLimit&) = delete;
  TAddressSpaceLimit& operator=(const TAddressSpaceLimit&) = delete;

 private:
#ifdef _WIN32
  // The job the process is put in (a HANDLE), whose limit is lifted again.
  void* Job = nullptr;
#else
  rlimit Previous{};
#endif
};
