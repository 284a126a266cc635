#include "db/TFileShareLock.h"

#include <map>

#include "db/DatabaseFileCalls.h"
#include "db/EDatabaseError.h"
#include "platform/TMutex.h"

namespace {

// One handle per file carries the process's lock; locks belong to the
// handle, so the process's own sessions never conflict.
struct THeldFile {
  dbfiles::TFileHandle Handle = dbfiles::kNoFile;
  bool LockedExclusive = false;
  int SharedUsers = 0;
  int ExclusiveUsers = 0;
};

TMutex HeldFilesLock;
std::map<std::string, THeldFile> HeldFiles GUARDED_BY(HeldFilesLock);

[[noreturn]] void ThrowInUse(const std::string& filePath) {
  throw EDatabaseError("Could not use '" + filePath + "'; file already in use.");
}

// Changes the mode of the lock a held file has; false, with the lock as it
// was, when another process holds the file in a conflicting way. No system
// changes a lock's mode without letting go of it first, so a refused mode
// takes the old one back rather than leaving this process's sessions
// without any.
bool Relock(THeldFile& held, bool exclusive) {
  if (held.LockedExclusive == exclusive) return true;
  dbfiles::Unlock(held.Handle);
  if (dbfiles::TryLock(held.Handle, exclusive)) {
    held.LockedExclusive = exclusive;
    return true;
  }
  dbfiles::TryLock(held.Handle, held.LockedExclusive);
  return false;
}

}  // namespace

TFileShareLock::TFileShareLock(const std::string& filePath, bool exclusive)
    : Key(dbfiles::FileIdentity(filePath)), Exclusive(exclusive) {
  TMutexLock guard(HeldFilesLock);
  THeldFile& held = HeldFiles[Key];
  const bool wantExclusive = exclusive || held.ExclusiveUsers > 0;
  if (held.Handle == dbfiles::kNoFile) {
    held.Handle = dbfiles::OpenForLocking(filePath);
    if (held.Handle == dbfiles::kNoFile) {
      HeldFiles.erase(Key);
      throw EDatabaseError("Could not find file '" + filePath + "'.");
    }
    if (!dbfiles::TryLock(held.Handle, wantExclusive)) {
      dbfiles::CloseFile(held.Handle);
      HeldFiles.erase(Key);
      ThrowInUse(filePath);
    }
    held.LockedExclusive = wantExclusive;
  } else if (!Relock(held, wantExclusive)) {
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
    dbfiles::CloseFile(held.Handle);  // releases the lock
    HeldFiles.erase(found);
  } else if (held.ExclusiveUsers == 0) {
    Relock(held, false);  // let other sharing processes in again
  }
}

bool TFileShareLock::InUse(const std::string& filePath) {
  {
    TMutexLock guard(HeldFilesLock);
    if (HeldFiles.count(dbfiles::FileIdentity(filePath)) != 0) return true;
  }
  const dbfiles::TFileHandle handle = dbfiles::OpenForLocking(filePath);
  if (handle == dbfiles::kNoFile) return false;
  const bool inUse = !dbfiles::TryLock(handle, true);
  dbfiles::CloseFile(handle);
  return inUse;
}
