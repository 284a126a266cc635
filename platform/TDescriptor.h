// An open file descriptor, closed on every path out of the scope that owns
// it. Not shared between threads. POSIX systems only: what opens files on
// Windows holds their handles inside its Windows half.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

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

// Writes all size bytes to fd, again after an interruption; false on an
// error, and when nothing more is taken (a full disk: errno ENOSPC), rather
// than a retry forever.
inline bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    if (written == 0) {
      errno = ENOSPC;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}
