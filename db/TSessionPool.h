// The process-wide pool of physical sessions beneath TDbConnection, keyed by
// connection string: closing a connection parks its session here and
// opening one takes it back, so that connections closed after every
// operation do not reconnect each time. Idle sessions are bounded per string
// and overall; past the overall bound the string used least recently loses
// its oldest idle session. Any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/TMutex.h"
#include "db/TDbSession.h"

class TSessionPool {
 public:
  static TSessionPool& Instance();

  TSessionPool() = default;
  TSessionPool(const TSessionPool&) = delete;
  TSessionPool& operator=(const TSessionPool&) = delete;

  // Idle sessions kept for one connection string, and for all together. A
  // string in steady use (the service's, whose connections are closed after
  // every operation) is always among the recently used, so strings seen
  // once cannot push its sessions out.
  static constexpr size_t kMaxIdlePerString = 64;
  static constexpr size_t kMaxIdleSessions = 256;

  // An idle session for the string, or a new one. Throws EDatabaseError.
  // Every session acquired goes back through Release or Discard.
  std::unique_ptr<TDbSession> Acquire(const std::string& connectionString, int connectTimeoutSeconds);
  // Parks the session once TDbSession::Reset made it fit for its next
  // borrower; one that cannot be reset is closed. A broken session is
  // dropped, and with it every idle one of the same string: they went to the
  // same server, which has gone away.
  void Release(const std::string& connectionString, std::unique_ptr<TDbSession> session);
  // Closes the session instead of parking it: a session on a database that
  // is opened once (a file a client named) is not kept.
  void Discard(const std::string& connectionString, std::unique_ptr<TDbSession> session);
  // Closes the idle sessions on an embedded database file, before the file
  // is replaced.
  void DropFileSessions(const std::string& filePath);

  // Keeps new sessions off an embedded database file while the file is
  // replaced: Acquire on it waits until the hold ends, up to its connect
  // time-out, and then fails as for a file in use. Taking the hold waits for
  // sessions being opened on the file, so that once it is held every session
  // on the file is one that exists already (TFileShareLock::InUse sees it).
  class [[nodiscard]] TFileHold {
   public:
    TFileHold(TSessionPool& pool, std::string filePath);
    ~TFileHold();
    TFileHold(const TFileHold&) = delete;
    TFileHold& operator=(const TFileHold&) = delete;

   private:
    TSessionPool& Pool;
    const std::string FilePath;
  };
  // Closes every idle session.
  void Clear();
  size_t IdleCount(const std::string& connectionString);
  size_t IdleCount();

 private:
  // What the pool knows of one connection string while any of its sessions
  // is idle or lent.
  struct TStringSessions {
    std::string FilePath;                              // embedded targets only
    std::deque<std::unique_ptr<TDbSession>> Sessions;  // idle, oldest first
    size_t Lent = 0;
    uint64_t LastUse = 0;  // UseClock when last acquired or released
  };

  void GiveBack(const std::string& connectionString, std::unique_ptr<TDbSession> session, bool park);
  // Closes idle sessions, oldest of the least recently used string first,
  // until at most kMaxIdleSessions are left; the strings' sessions go to
  // closing, to be closed outside the lock.
  void TrimIdleLocked(std::vector<std::unique_ptr<TDbSession>>& closing) REQUIRES(IdleLock);
  // Forgets the string's record once it has no session idle or lent.
  void ForgetIfUnusedLocked(std::map<std::string, TStringSessions>::iterator found) REQUIRES(IdleLock);

  // Per embedded file: sessions being opened on it, and whether it is held.
  struct TFileUse {
    int Opening = 0;
    bool Held = false;
  };

  bool IsHeldLocked(const std::string& filePath) REQUIRES(IdleLock);

  TMutex IdleLock;
  std::map<std::string, TStringSessions> Strings GUARDED_BY(IdleLock);
  size_t IdleTotal GUARDED_BY(IdleLock) = 0;
  uint64_t UseClock GUARDED_BY(IdleLock) = 0;
  std::map<std::string, TFileUse> FileUses GUARDED_BY(IdleLock);
  std::condition_variable FileUsesChanged;
};
