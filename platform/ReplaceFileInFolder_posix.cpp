#include "platform/ReplaceFileInFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "platform/TDescriptor.h"
#include "platform/TFileReplacement.h"

namespace {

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

// Opens part of the open folder parent as a folder, making it when missing
// and putting a real folder in place of a link; -1 with errno otherwise.
// A few rounds, as another process may change the entry meanwhile.
int OpenOrMakeFolder(int parent, const std::string& part) {
  for (int round = 0; round < 4; ++round) {
    // O_NONBLOCK: a named pipe in the way is reported, never waited on.
    const int fd = openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return fd;
    const int opening = errno;
    if (opening == ENOENT) {
      if (mkdirat(parent, part.c_str(), 0777) != 0 && errno != EEXIST) return -1;
      continue;
    }
    if (opening != ELOOP && opening != ENOTDIR) return -1;
    struct stat info {};
    if (fstatat(parent, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Only a link gives way; a file in the way stays and is reported.
    if (!S_ISLNK(info.st_mode)) {
      errno = opening;
      return -1;
    }
    if (unlinkat(parent, part.c_str(), 0) != 0 && errno != ENOENT) return -1;
  }
  errno = ELOOP;
  return -1;
}

}  // namespace

bool ReplaceFileInFolder(const std::string& folder, const std::string& name, const std::string& bytes, mode_t mode,
                         const std::optional<TFileOwner>& owner) {
  const bool asRoot = geteuid() == 0;
  // Everything below is relative to this one folder, so the temporary file
  // and the name it is renamed to are in the folder that was checked.
  TFileReplacement file(folder, name);
  if (!file.FolderOpened()) return false;
  if (owner && asRoot) {
    struct stat info {};
    if (fstat(file.FolderFd(), &info) != 0 || info.st_uid != owner->Uid) return false;
  }
  if (!file.Create(mode)) return false;
  // Only root can give a file away; any other account keeps it as its own.
  const bool handedOver = !owner || !asRoot || fchown(file.FileFd(), owner->Uid, owner->Gid) == 0;
  return handedOver && file.Write(bytes) && file.Commit();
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

std::unique_ptr<TDescriptor> OpenFolderBelow(const std::string& base, const std::string& folder,
                                             std::error_code& failed) {
  failed.clear();
  std::string top = base;
  while (top.size() > 1 && top.back() == '/') top.pop_back();
  const std::string prefix = top == "/" ? top : top + "/";
  if (folder != top && folder.compare(0, prefix.size(), prefix) != 0) {
    failed = std::make_error_code(std::errc::invalid_argument);
    return nullptr;
  }
  std::filesystem::create_directories(top, failed);
  if (failed) return nullptr;
  auto current = std::make_unique<TDescriptor>(open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::string rest = folder.size() > prefix.size() ? folder.substr(prefix.size()) : std::string();
  for (size_t start = 0; current->Get() >= 0 && start < rest.size();) {
    size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    const std::string part = rest.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      failed = std::make_error_code(std::errc::invalid_argument);
      return nullptr;
    }
    current = std::make_unique<TDescriptor>(OpenOrMakeFolder(current->Get(), part));
  }
  if (current->Get() < 0) {
    failed = std::error_code(errno, std::system_category());
    return nullptr;
  }
  return current;
}
