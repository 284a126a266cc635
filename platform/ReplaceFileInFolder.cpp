#include "platform/ReplaceFileInFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/TDescriptor.h"

namespace {

// The temporary names start with this, so that leftovers of a killed run
// can be told from anything else in the folder; kept short, because the
// folder's names may already be near the 255-byte limit.
const char kTemporaryPrefix[] = ".kitsetup-";
const int kNameAttempts = 100;

std::string RandomSuffix() {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  std::string suffix;
  for (int i = 0; i < 6; ++i) suffix += kLetters[pick(generator)];
  return suffix;
}

// A new file of a name no one else chose: O_EXCL refuses any name that
// exists, a link (even a dangling one) included.
int CreateTemporary(int folder, mode_t mode, std::string& temporary) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    temporary = kTemporaryPrefix + RandomSuffix();
    const int fd = openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

// Writes bytes from the file's start and cuts off what lies past them.
bool OverwriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
}

bool ReadAll(int fd, std::string& bytes) {
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t count = pread(fd, buffer, sizeof buffer, at);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    if (count == 0) return true;
    bytes.append(buffer, static_cast<size_t>(count));
    at += count;
  }
}

bool IsOneEntry(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

bool ReplaceFileInFolder(const std::string& folder, const std::string& name, const std::string& bytes, mode_t mode,
                         const std::optional<TFileOwner>& owner) {
  if (!IsOneEntry(name)) return false;
  const bool asRoot = geteuid() == 0;
  // Everything below is relative to this one folder, so the temporary file
  // and the name it is renamed to are in the folder that was checked.
  TDescriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0) return false;
  if (owner && asRoot) {
    struct stat info {};
    if (fstat(dir.Get(), &info) != 0 || info.st_uid != owner->Uid) return false;
  }
  std::string temporary;
  TDescriptor file(CreateTemporary(dir.Get(), mode, temporary));
  if (file.Get() < 0) return false;
  // Only root can give a file away; any other account keeps it as its own.
  const bool handedOver = !owner || !asRoot || fchown(file.Get(), owner->Uid, owner->Gid) == 0;
  const bool written = handedOver && WriteAll(file.Get(), bytes) && fsync(file.Get()) == 0;
  if (!file.Close() || !written || renameat(dir.Get(), temporary.c_str(), dir.Get(), name.c_str()) != 0) {
    unlinkat(dir.Get(), temporary.c_str(), 0);
    return false;
  }
  return true;
}

bool RewriteFileInPlace(const std::string& path, const std::string& bytes, const std::optional<mode_t>& mode) {
  TDescriptor file(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.Get() < 0) return false;
  struct stat info {};
  // A second link may be one another account made to a file not its own.
  if (fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) return false;
  std::string before;
  if (!ReadAll(file.Get(), before)) return false;
  // Best effort: an account that may write the file but not change its mode
  // leaves the mode its owner chose.
  if (mode && (info.st_mode & 07777) != *mode) fchmod(file.Get(), *mode);
  if (OverwriteAll(file.Get(), bytes) && fsync(file.Get()) == 0) return file.Close();
  if (OverwriteAll(file.Get(), before)) fsync(file.Get());
  return false;
}
