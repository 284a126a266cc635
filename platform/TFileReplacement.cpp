#include "platform/TFileReplacement.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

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

bool IsOneEntry(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

TFileReplacement::TFileReplacement(const std::string& folder, std::string name)
    : Folder(IsOneEntry(name) ? open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1), Name(std::move(name)) {}

TFileReplacement::TFileReplacement(int folderFd, std::string name)
    : Folder(IsOneEntry(name) && folderFd >= 0 ? fcntl(folderFd, F_DUPFD_CLOEXEC, 0) : -1), Name(std::move(name)) {}

TFileReplacement::~TFileReplacement() {
  if (!Temporary.empty() && !Committed) unlinkat(Folder.Get(), Temporary.c_str(), 0);
}

bool TFileReplacement::Create(mode_t mode) {
  if (!FolderOpened() || File) return false;
  // O_EXCL refuses any name that exists, a link (even a dangling one)
  // included, so the file is one no one else chose.
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string candidate = kTemporaryPrefix + RandomSuffix();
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
