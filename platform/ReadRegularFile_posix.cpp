#include "platform/ReadRegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/TDescriptor.h"

namespace {

// The file at path opened for reading when it is a regular file itself;
// -1 otherwise (errno ELOOP for a link, EINVAL for anything that is no
// regular file).
int OpenRegularFile(const std::string& path) {
  // O_NONBLOCK makes opening a named pipe return at once instead of waiting
  // for a writer; the type is then checked on what was opened, so nothing
  // can be swapped in between.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

}  // namespace

std::optional<std::string> ReadRegularFile(const std::string& path) {
  TDescriptor file(OpenRegularFile(path));
  if (file.Get() < 0) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t count = read(file.Get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(count));
  }
}

bool OthersMayRead(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && (info.st_mode & S_IRWXO) != 0;
}
