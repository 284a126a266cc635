// The operating system's calls on the embedded engine's database files: what
// names a file whatever path reaches it, the handle that carries this
// process's share lock on it, and the first bytes of a file.
// DatabaseFileCalls_posix.cpp (a descriptor and flock) or
// DatabaseFileCalls_win32.cpp (a handle and LockFileEx). Paths are UTF-8.
// Locks belong to the handle, not to the process: a second handle of the
// same process conflicts with the first as another process's would. No call
// throws; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dbfiles {

// A descriptor, or a Windows handle.
using TFileHandle = std::intptr_t;
inline constexpr TFileHandle kNoFile = -1;

// The same text for every path to one file (its device and file number);
// the path itself when the file cannot be asked.
std::string FileIdentity(const std::string& path);

// The file opened for reading, to carry a lock; not inherited by child
// processes. kNoFile when it cannot be opened.
TFileHandle OpenForLocking(const std::string& path);
// Closes the handle, which lets go of its lock.
void CloseFile(TFileHandle file);

// Takes the lock of a handle that holds none, shared or exclusive, without
// waiting: false when another handle holds it in a conflicting way.
bool TryLock(TFileHandle file, bool exclusive);
void Unlock(TFileHandle file);

// The first size bytes of the file, fewer when it is shorter; empty when it
// cannot be read.
std::string ReadFileHead(const std::string& path, size_t size);

}  // namespace dbfiles
