#include "db/TSessionPool.h"

#include "db/DbDrivers.h"
#include "db/TConnectionTarget.h"

namespace {
// Sessions kept per connection string; more idle than this are closed.
constexpr size_t kMaxIdlePerString = 64;
}  // namespace

TSessionPool& TSessionPool::Instance() {
  static TSessionPool pool;
  return pool;
}

std::unique_ptr<TDbSession> TSessionPool::Acquire(const std::string& connectionString, int connectTimeoutSeconds) {
  {
    TMutexLock guard(IdleLock);
    auto found = Idle.find(connectionString);
    if (found != Idle.end() && !found->second.Sessions.empty()) {
      std::unique_ptr<TDbSession> session = std::move(found->second.Sessions.back());
      found->second.Sessions.pop_back();
      return session;
    }
  }
  // Opening may take the connect time-out; other borrowers do not wait.
  const TConnectionTarget target = ResolveConnectionString(connectionString);
  std::unique_ptr<TDbSession> session = OpenSession(target, connectTimeoutSeconds);
  TMutexLock guard(IdleLock);
  Idle[connectionString].FilePath = target.Kind == TConnectionTarget::Embedded ? target.FilePath : std::string();
  return session;
}

void TSessionPool::Release(const std::string& connectionString, std::unique_ptr<TDbSession> session) {
  if (!session) return;
  if (session->InTransaction()) {
    try {
      session->Rollback();
    } catch (...) {
      return;  // a session that cannot roll back is not lent again
    }
  }
  std::vector<std::unique_ptr<TDbSession>> closing;
  {
    TMutexLock guard(IdleLock);
    TIdleSessions& idle = Idle[connectionString];
    if (session->Broken()) {
      closing.swap(idle.Sessions);
      closing.push_back(std::move(session));
    } else if (idle.Sessions.size() < kMaxIdlePerString) {
      idle.Sessions.push_back(std::move(session));
    } else {
      closing.push_back(std::move(session));
    }
  }
  // closing goes out of scope here, outside the lock: a server session may
  // take a while to say goodbye.
}

void TSessionPool::DropFileSessions(const std::string& filePath) {
  std::vector<std::unique_ptr<TDbSession>> closing;
  TMutexLock guard(IdleLock);
  for (auto& [key, idle] : Idle) {
    if (idle.FilePath != filePath) continue;
    for (auto& session : idle.Sessions) closing.push_back(std::move(session));
    idle.Sessions.clear();
  }
}

void TSessionPool::Clear() {
  std::vector<std::unique_ptr<TDbSession>> closing;
  TMutexLock guard(IdleLock);
  for (auto& [key, idle] : Idle) {
    for (auto& session : idle.Sessions) closing.push_back(std::move(session));
  }
  Idle.clear();
}

size_t TSessionPool::IdleCount(const std::string& connectionString) {
  TMutexLock guard(IdleLock);
  auto found = Idle.find(connectionString);
  return found == Idle.end() ? 0 : found->second.Sessions.size();
}
