// Keeps other processes out of an embedded database file opened for
// exclusive use ("Share Deny Read|Share Deny Write"), while every connection
// of this process shares it. One lock object per open session; the process
// holds one lock per file for all of them (db/DatabaseFileCalls.h). Any
// thread.
#pragma once

#include <string>

class TFileShareLock {
 public:
  // Takes the file for this process: exclusively when asked, otherwise
  // shared with other processes that do not ask for exclusive use. Throws
  // EDatabaseError "Could not use '<file>'; file already in use." when
  // another process holds it in a conflicting way.
  TFileShareLock(const std::string& filePath, bool exclusive);
  ~TFileShareLock();
  TFileShareLock(const TFileShareLock&) = delete;
  TFileShareLock& operator=(const TFileShareLock&) = delete;

  // Whether any session, of this process or another, has the file open;
  // checked before the file is replaced.
  static bool InUse(const std::string& filePath);

  // What names the file whatever path it was opened by (its device and file
  // number).
  const std::string& Identity() const { return Key; }

 private:
  std::string Key;
  bool Exclusive;
};
