// The process-wide pool of physical sessions beneath TDbConnection, keyed by
// connection string: closing a connection parks its session here and
// opening one takes it back, so that connections closed after every
// operation do not reconnect each time. Any thread.
#pragma once

#include <condition_variable>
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

  // An idle session for the string, or a new one. Throws EDatabaseError.
  std::unique_ptr<TDbSession> Acquire(const std::string& connectionString, int connectTimeoutSeconds);
  // Parks the session, after rolling back what it left open. A broken
  // session is dropped, and with it every idle one of the same string: they
  // went to the same server, which has gone away.
  void Release(const std::string& connectionString, std::unique_ptr<TDbSession> session);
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

 private:
  struct TIdleSessions {
    std::string FilePath;  // embedded targets only
    std::vector<std::unique_ptr<TDbSession>> Sessions;
  };

  // Per embedded file: sessions being opened on it, and whether it is held.
  struct TFileUse {
    int Opening = 0;
    bool Held = false;
  };

  bool IsHeldLocked(const std::string& filePath) REQUIRES(IdleLock);

  TMutex IdleLock;
  std::map<std::string, TIdleSessions> Idle GUARDED_BY(IdleLock);
  std::map<std::string, TFileUse> FileUses GUARDED_BY(IdleLock);
  std::condition_variable FileUsesChanged;
};
