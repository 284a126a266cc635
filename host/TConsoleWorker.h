// The console's one worker thread: runs the console's blocking steps (the
// database test, the pause between tests, the registration) in the order
// given, and posts each step's continuation back to the console's thread.
// Owned by the console; Run and destruction on the console's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

#include "host/TConsolePoster.h"
#include "platform/TMutex.h"

class TConsoleWorker {
 public:
  // A step runs on the worker and answers what the console's thread does
  // with its result (or nothing).
  using TStep = std::function<std::function<void()>()>;

  explicit TConsoleWorker(TConsolePoster& poster);
  // Ends the pause being taken, waits for the step running, drops the rest;
  // continuations posted earlier no longer run.
  ~TConsoleWorker();
  TConsoleWorker(const TConsoleWorker&) = delete;
  TConsoleWorker& operator=(const TConsoleWorker&) = delete;

  void Run(TStep step) EXCLUDES(StepsLock);

  // On the worker: waits for length unless the worker is being ended.
  void Pause(std::chrono::milliseconds length) EXCLUDES(StepsLock);

 private:
  void Work() EXCLUDES(StepsLock);

  TConsolePoster& Poster;
  // Alive while the console is: a continuation posted before the worker
  // ended checks it on the console's thread before it runs.
  std::shared_ptr<int> Alive = std::make_shared<int>(0);
  TMutex StepsLock;
  std::condition_variable StepsChanged;
  std::deque<TStep> Steps GUARDED_BY(StepsLock);
  bool Ending GUARDED_BY(StepsLock) = false;
  std::thread Thread;
};
