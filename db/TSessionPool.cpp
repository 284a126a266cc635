#include "db/TSessionPool.h"

#include <chrono>
#include <exception>

#include "db/DbDrivers.h"
#include "db/EDatabaseError.h"
#include "db/TConnectionTarget.h"

TSessionPool& TSessionPool::Instance() {
  static TSessionPool pool;
  return pool;
}

std::unique_ptr<TDbSession> TSessionPool::Acquire(const std::string& connectionString, int connectTimeoutSeconds) {
  {
    TMutexLock guard(IdleLock);
    auto found = Strings.find(connectionString);
    if (found != Strings.end() && !found->second.Sessions.empty() && !IsHeldLocked(found->second.FilePath)) {
      TStringSessions& strings = found->second;
      std::unique_ptr<TDbSession> session = std::move(strings.Sessions.back());
      strings.Sessions.pop_back();
      --IdleTotal;
      ++strings.Lent;
      strings.LastUse = ++UseClock;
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
    if (!failure) {
      TStringSessions& strings = Strings[connectionString];
      strings.FilePath = filePath;
      ++strings.Lent;
      strings.LastUse = ++UseClock;
    }
  }
  if (failure) std::rethrow_exception(failure);
  return session;
}

void TSessionPool::Release(const std::string& connectionString, std::unique_ptr<TDbSession> session) {
  GiveBack(connectionString, std::move(session), true);
}

void TSessionPool::Discard(const std::string& connectionString, std::unique_ptr<TDbSession> session) {
  GiveBack(connectionString, std::move(session), false);
}

void TSessionPool::GiveBack(const std::string& connectionString, std::unique_ptr<TDbSession> session, bool park) {
  if (!session) return;
  // Resetting may talk to the server: outside the lock.
  park = park && !session->Broken() && session->Reset();
  std::vector<std::unique_ptr<TDbSession>> closing;
  {
    TMutexLock guard(IdleLock);
    auto found = Strings.find(connectionString);
    if (found == Strings.end()) {
      // Not acquired here: where its file stands is unknown.
      closing.push_back(std::move(session));
      return;
    }
    TStringSessions& strings = found->second;
    --strings.Lent;
    if (session->Broken()) {
      IdleTotal -= strings.Sessions.size();
      for (auto& idle : strings.Sessions) closing.push_back(std::move(idle));
      strings.Sessions.clear();
      closing.push_back(std::move(session));
    } else if (!park || IsHeldLocked(strings.FilePath) || strings.Sessions.size() >= kMaxIdlePerString) {
      closing.push_back(std::move(session));  // not to be kept, its file is being replaced, or enough are idle
    } else {
      strings.Sessions.push_back(std::move(session));
      strings.LastUse = ++UseClock;
      ++IdleTotal;
      TrimIdleLocked(closing);
    }
    ForgetIfUnusedLocked(found);
  }
  // closing goes out of scope here, outside the lock: a server session may
  // take a while to say goodbye.
}

void TSessionPool::TrimIdleLocked(std::vector<std::unique_ptr<TDbSession>>& closing) {
  while (IdleTotal > kMaxIdleSessions) {
    auto oldest = Strings.end();
    for (auto it = Strings.begin(); it != Strings.end(); ++it) {
      if (!it->second.Sessions.empty() && (oldest == Strings.end() || it->second.LastUse < oldest->second.LastUse)) {
        oldest = it;
      }
    }
    if (oldest == Strings.end()) return;
    closing.push_back(std::move(oldest->second.Sessions.front()));
    oldest->second.Sessions.pop_front();
    --IdleTotal;
    ForgetIfUnusedLocked(oldest);
  }
}

void TSessionPool::ForgetIfUnusedLocked(std::map<std::string, TStringSessions>::iterator found) {
  if (found->second.Sessions.empty() && found->second.Lent == 0) Strings.erase(found);
}

void TSessionPool::DropFileSessions(const std::string& filePath) {
  std::vector<std::unique_ptr<TDbSession>> closing;
  TMutexLock guard(IdleLock);
  for (auto it = Strings.begin(); it != Strings.end();) {
    auto current = it++;
    if (current->second.FilePath != filePath) continue;
    IdleTotal -= current->second.Sessions.size();
    for (auto& session : current->second.Sessions) closing.push_back(std::move(session));
    current->second.Sessions.clear();
    ForgetIfUnusedLocked(current);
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
  for (auto it = Strings.begin(); it != Strings.end();) {
    auto current = it++;
    for (auto& session : current->second.Sessions) closing.push_back(std::move(session));
    current->second.Sessions.clear();
    ForgetIfUnusedLocked(current);
  }
  IdleTotal = 0;
}

size_t TSessionPool::IdleCount(const std::string& connectionString) {
  TMutexLock guard(IdleLock);
  auto found = Strings.find(connectionString);
  return found == Strings.end() ? 0 : found->second.Sessions.size();
}

size_t TSessionPool::IdleCount() {
  TMutexLock guard(IdleLock);
  return IdleTotal;
}
