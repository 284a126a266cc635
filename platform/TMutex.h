// The process's locks (the design's critical sections): a plain and a
// re-entrant mutex with thread-safety annotations, and the scoped guard that
// holds either. Any thread may use them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/ThreadAnnotations.h"

class CAPABILITY("mutex") TMutex {
 public:
  TMutex() = default;
  TMutex(const TMutex&) = delete;
  TMutex& operator=(const TMutex&) = delete;

  void Lock() ACQUIRE() { Mutex.lock(); }
  void Unlock() RELEASE() { Mutex.unlock(); }

  // Waits on changed with this mutex held by the caller's guard: releases it
  // while waiting and holds it again on return (spurious wake-ups included,
  // so callers loop on their condition).
  void Wait(std::condition_variable& changed) REQUIRES(this) {
    std::unique_lock<std::mutex> held(Mutex, std::adopt_lock);
    changed.wait(held);
    held.release();
  }
  // As Wait, but no later than deadline; false when the deadline passed.
  bool WaitUntil(std::condition_variable& changed, std::chrono::steady_clock::time_point deadline) REQUIRES(this) {
    std::unique_lock<std::mutex> held(Mutex, std::adopt_lock);
    const bool woken = changed.wait_until(held, deadline) == std::cv_status::no_timeout;
    held.release();
    return woken;
  }

 private:
  std::mutex Mutex;
};

class CAPABILITY("mutex") TRecursiveMutex {
 public:
  TRecursiveMutex() = default;
  TRecursiveMutex(const TRecursiveMutex&) = delete;
  TRecursiveMutex& operator=(const TRecursiveMutex&) = delete;

  void Lock() ACQUIRE() { Mutex.lock(); }
  void Unlock() RELEASE() { Mutex.unlock(); }

 private:
  std::recursive_mutex Mutex;
};

template <typename TLockable>
class SCOPED_CAPABILITY TLockGuard {
 public:
  explicit TLockGuard(TLockable& lockable) ACQUIRE(lockable) : Lockable(lockable) { Lockable.Lock(); }
  ~TLockGuard() RELEASE() { Lockable.Unlock(); }
  TLockGuard(const TLockGuard&) = delete;
  TLockGuard& operator=(const TLockGuard&) = delete;

 private:
  TLockable& Lockable;
};

using TMutexLock = TLockGuard<TMutex>;
using TRecursiveMutexLock = TLockGuard<TRecursiveMutex>;
