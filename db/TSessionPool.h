// The process-wide pool of physical sessions beneath TDbConnection, keyed by
// connection string: closing a connection parks its session here and
// opening one takes it back, so that connections closed after every
// operation do not reconnect each time. Any thread.
#pragma once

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
  // Closes every idle session.
  void Clear();
  size_t IdleCount(const std::string& connectionString);

 private:
  struct TIdleSessions {
    std::string FilePath;  // embedded targets only
    std::vector<std::unique_ptr<TDbSession>> Sessions;
  };

  TMutex IdleLock;
  std::map<std::string, TIdleSessions> Idle GUARDED_BY(IdleLock);
};
