// The order in which this process's sessions write one embedded database
// file. The engine lets one writer at a time in and makes the others retry
// with growing sleeps, so a writer that comes late can win and one that came
// early can wait for seconds. In front of it, the writers of the process
// line up here first come, first served; each waits no longer than its
// statement may (the busy time-out). Writers of other processes still meet
// the engine's own retries. One queue per file, shared by every session of
// the process on it; any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <string>

#include "platform/TMutex.h"

class TWriterQueue {
 public:
  // The queue of the file known by fileKey (its device and inode).
  static std::shared_ptr<TWriterQueue> ForFile(const std::string& fileKey);

  TWriterQueue() = default;
  TWriterQueue(const TWriterQueue&) = delete;
  TWriterQueue& operator=(const TWriterQueue&) = delete;

  // Waits for the caller's turn; false when timeout passed first (the place
  // in the line is then given up).
  bool Acquire(std::chrono::milliseconds timeout);
  // Ends the turn of the caller, which must hold it; the next in line goes.
  void Release();

 private:
  // A writer waiting in the line. Each has its own wake-up, so that a turn
  // that ends wakes the next writer alone, not every writer in the line.
  struct TWaiter {
    std::condition_variable Wake;
    bool Turn = false;
  };

  TMutex LineLock;
  bool Taken GUARDED_BY(LineLock) = false;
  std::list<TWaiter> Line GUARDED_BY(LineLock);
};
