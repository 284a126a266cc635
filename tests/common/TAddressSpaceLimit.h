// Caps the process's address space a given amount above what it uses now,
// for as long as the object lives: code that trusts a false length from the
// wire and allocates it fails with bad_alloc under the cap.
#pragma once

#include <sys/resource.h>

#include <cstddef>

class TAddressSpaceLimit {
 public:
  explicit TAddressSpaceLimit(size_t headroomBytes);
  ~TAddressSpaceLimit();
  TAddressSpaceLimit(const TAddressSpaceLimit&) = delete;
  TAddressSpaceLimit& operator=(const TAddressSpaceLimit&) = delete;

 private:
  rlimit Previous{};
};
