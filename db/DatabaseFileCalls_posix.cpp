#include "db/DatabaseFileCalls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/TDescriptor.h"

namespace dbfiles {

std::string FileIdentity(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return path;
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// flock locks belong to the open file description, which each open makes
// anew.
TFileHandle OpenForLocking(const std::string& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }

void CloseFile(TFileHandle file) { close(static_cast<int>(file)); }

bool TryLock(TFileHandle file, bool exclusive) {
  return flock(static_cast<int>(file), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
}

void Unlock(TFileHandle file) { flock(static_cast<int>(file), LOCK_UN); }

std::string ReadFileHead(const std::string& path, size_t size) {
  TDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) return std::string();
  std::string head(size, '\0');
  size_t got = 0;
  while (got < size) {
    const ssize_t count = read(file.Get(), head.data() + got, size - got);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    got += static_cast<size_t>(count);
  }
  head.resize(got);
  return head;
}

}  // namespace dbfiles
