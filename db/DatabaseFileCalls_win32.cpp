#include "db/DatabaseFileCalls.h"

#include <windows.h>

#include "platform/WideText.h"

namespace dbfiles {

namespace {

HANDLE HandleOf(TFileHandle file) { return reinterpret_cast<HANDLE>(file); }

// What every handle here lets others do with the file: the engine's own
// handles, of this process and of others, read and write it while a lock is
// held, as on POSIX systems. Keeping other processes out is the lock's work:
// a share mode denying them would deny this process's own engine handles
// too, since share modes hold between handles, not between processes.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The byte the share lock covers. Windows locks keep every other handle
// from reading or writing the bytes they cover, so the lock lies far past
// any database's end and apart from the bytes the engine locks for its own
// transactions (at 1 GiB).
constexpr DWORD kLockOffsetHigh = 0x40000000;

HANDLE OpenExisting(const std::string& path, DWORD access) {
  return CreateFileW(Utf8ToWide(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

std::string FileIdentity(const std::string& path) {
  const HANDLE file = OpenExisting(path, FILE_READ_ATTRIBUTES);
  if (file == INVALID_HANDLE_VALUE) return path;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!known) return path;
  const uint64_t index = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(index);
}

// Handles are not inherited unless asked for.
TFileHandle OpenForLocking(const std::string& path) {
  const HANDLE file = OpenExisting(path, GENERIC_READ);
  return file == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<TFileHandle>(file);
}

void CloseFile(TFileHandle file) { CloseHandle(HandleOf(file)); }

bool TryLock(TFileHandle file, bool exclusive) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  return LockFileEx(HandleOf(file), flags, 0, 1, 0, &at) != 0;
}

void Unlock(TFileHandle file) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  UnlockFileEx(HandleOf(file), 0, 1, 0, &at);
}

std::string ReadFileHead(const std::string& path, size_t size) {
  const HANDLE file = OpenExisting(path, GENERIC_READ);
  if (file == INVALID_HANDLE_VALUE) return std::string();
  std::string head(size, '\0');
  size_t got = 0;
  while (got < size) {
    DWORD count = 0;
    if (!ReadFile(file, head.data() + got, static_cast<DWORD>(size - got), &count, nullptr) || count == 0) break;
    got += count;
  }
  CloseHandle(file);
  head.resize(got);
  return head;
}

}  // namespace dbfiles
