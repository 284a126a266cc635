#include "db/TSessionPool.h"

#include <chrono>
#include <exception>

#include "db/DbDrivers.h"
#include "db/EDatabaseError.h"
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
    if (found != Idle.end() && !found->second.Sessions.empty() && !IsHeldLocked(found->second.FilePath)) {
      std::unique_ptr<TDbSession> session = std::move(found->second.Sessions.back());
      found->second.Sessions.pop_back();
      return session;
    }
  }
  // Opening may take the connect time-out; other borrowers do not wait.
  const TConnectionTarget target = ResolveConnectionString(connectionString);
  const std::string filePath = target.Kind == TConnectionTarget::Embedded ? target.FilePath : std::string();
  if (!filePath.empty()) {
    TMutexLock guard(IdleLock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(connectTimeoutSeconds);
    while (IsHeldLocked(filePath)) {
      if (connectTimeoutSeconds <= 0) {
        IdleLock.Wait(FileUsesChanged);
      } else if (!IdleLock.WaitUntil(FileUsesChanged, deadline) && IsHeldLocked(filePath)) {
        throw EDatabaseError("Could not use '" + filePath + "'; file already in use.");
      }
    }
    ++FileUses[filePath].Opening;
  }
  std::unique_ptr<TDbSession> session;
  std::exception_ptr failure;
  try {
    session = OpenSession(target, connectTimeoutSeconds);
  } catch (...) {
    failure = std::current_exception();
  }
  {
    TMutexLock guard(IdleLock);
    if (!filePath.empty()) {
      TFileUse& use = FileUses[filePath];
      --use.Opening;
      if (use.Opening == 0 && !use.Held) FileUses.erase(filePath);
      FileUsesChanged.notify_all();
    }
    if (!failure) Idle[connectionString].FilePath = filePath;
  }
  if (failure) std::rethrow_exception(failure);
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
    } else if (IsHeldLocked(idle.FilePath)) {
      closing.push_back(std::move(session));  // its file is being replaced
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

bool TSessionPool::IsHeldLocked(const std::string& filePath) {
  if (filePath.empty()) return false;
  auto found = FileUses.find(filePath);
  return found != FileUses.end() && found->second.Held;
}

TSessionPool::TFileHold::TFileHold(TSessionPool& pool, std::string filePath) : Pool(pool), FilePath(std::move(filePath)) {
  TMutexLock guard(Pool.IdleLock);
  for (;;) {
    const TFileUse& use = Pool.FileUses[FilePath];
    if (!use.Held && use.Opening == 0) break;
    Pool.IdleLock.Wait(Pool.FileUsesChanged);
  }
  Pool.FileUses[FilePath].Held = true;
}

TSessionPool::TFileHold::~TFileHold() {
  TMutexLock guard(Pool.IdleLock);
  TFileUse& use = Pool.FileUses[FilePath];
  use.Held = false;
  if (use.Opening == 0) Pool.FileUses.erase(FilePath);
  Pool.FileUsesChanged.notify_all();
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
