// An open file descriptor, closed on every path out of the scope that owns
// it. Not shared between threads.
#pragma once

#include <unistd.h>

class TDescriptor {
 public:
  explicit TDescriptor(int fd) : Fd(fd) {}
  ~TDescriptor() {
    if (Fd >= 0) close(Fd);
  }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;

  // -1 when the open failed.
  int Get() const { return Fd; }
  // Closes now; false when the close reports an error (a delayed write).
  bool Close() {
    const int fd = Fd;
    Fd = -1;
    return close(fd) == 0;
  }

 private:
  int Fd;
};
