#include "db/TFileShareLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "platform/TMutex.h"
#include "db/EDatabaseError.h"

namespace {

// One descriptor per file carries the process's flock; flock locks belong to
// the open file description, so the process's own sessions never conflict.
struct THeldFile {
  int Handle = -1;
  int SharedUsers = 0;
  int ExclusiveUsers = 0;
};

TMutex HeldFilesLock;
std::map<std::string, THeldFile> HeldFiles GUARDED_BY(HeldFilesLock);

std::string FileKey(const std::string& filePath) {
  struct stat info {};
  if (stat(filePath.c_str(), &info) != 0) return filePath;
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

[[noreturn]] void ThrowInUse(const std::string& filePath) {
  throw EDatabaseError("Could not use '" + filePath + "'; file already in use.");
}

}  // namespace

TFileShareLock::TFileShareLock(const std::string& filePath, bool exclusive)
    : Key(FileKey(filePath)), Exclusive(exclusive) {
  TMutexLock guard(HeldFilesLock);
  THeldFile& held = HeldFiles[Key];
  if (held.Handle < 0) {
    held.Handle = open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (held.Handle < 0) {
      HeldFiles.erase(Key);
      throw EDatabaseError("Could not find file '" + filePath + "'.");
    }
  }
  const bool wantExclusive = exclusive || held.ExclusiveUsers > 0;
  if (flock(held.Handle, (wantExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    if (held.SharedUsers + held.ExclusiveUsers == 0) {
      close(held.Handle);
      HeldFiles.erase(Key);
    }
    ThrowInUse(filePath);
  }
  (exclusive ? held.ExclusiveUsers : held.SharedUsers)++;
}

TFileShareLock::~TFileShareLock() {
  TMutexLock guard(HeldFilesLock);
  auto found = HeldFiles.find(Key);
  if (found == HeldFiles.end()) return;
  THeldFile& held = found->second;
  (Exclusive ? held.ExclusiveUsers : held.SharedUsers)--;
  if (held.SharedUsers + held.ExclusiveUsers == 0) {
    close(held.Handle);  // releases the lock
    HeldFiles.erase(found);
  } else if (held.ExclusiveUsers == 0) {
    flock(held.Handle, LOCK_SH | LOCK_NB);  // let other sharing processes in again
  }
}

bool TFileShareLock::InUse(const std::string& filePath) {
  {
    TMutexLock guard(HeldFilesLock);
    if (HeldFiles.count(FileKey(filePath)) != 0) return true;
  }
  int handle = open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0) return false;
  bool inUse = flock(handle, LOCK_EX | LOCK_NB) != 0;
  close(handle);
  return inUse;
}
