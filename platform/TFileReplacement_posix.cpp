#include "platform/TFileReplacement.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

TFileReplacement::TFileReplacement(const std::string& folder, std::string name)
    : Folder(IsOneEntry(name) ? open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1), Name(std::move(name)) {}

TFileReplacement::TFileReplacement(int folderFd, std::string name)
    : Folder(IsOneEntry(name) && folderFd >= 0 ? fcntl(folderFd, F_DUPFD_CLOEXEC, 0) : -1), Name(std::move(name)) {}

bool TFileReplacement::FolderOpened() const { return Folder.Get() >= 0; }

TFileReplacement::~TFileReplacement() {
  if (!Temporary.empty() && !Committed) unlinkat(Folder.Get(), Temporary.c_str(), 0);
}

bool TFileReplacement::Create(mode_t mode) {
  if (!FolderOpened() || File) return false;
  // O_EXCL refuses any name that exists, a link (even a dangling one)
  // included, so the file is one no one else chose.
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string candidate = TemporaryName();
    const int fd = openat(Folder.Get(), candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      Temporary = candidate;
      File.emplace(fd);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool TFileReplacement::Write(const char* data, size_t size) { return WriteAll(FileFd(), data, size); }

bool TFileReplacement::Commit(bool sync) {
  if (!File || Committed) return false;
  const bool synced = !sync || fsync(File->Get()) == 0;
  if (!File->Close() || !synced) return false;
  Committed = renameat(Folder.Get(), Temporary.c_str(), Folder.Get(), Name.c_str()) == 0;
  return Committed;
}
