// The console's thread: runs the tasks posted from other threads, fires the
// console's timers when due and, on POSIX systems, hands signals read from a
// signalfd to its handler. How it waits is the platform's
// (TConsoleLoop_posix.cpp: an eventfd and the signalfd polled;
// TConsoleLoop_win32.cpp: an event object). Made and run on the console's
// thread; Post and Quit from any.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "host/TConsolePoster.h"
#include "host/TConsoleTimer.h"
#include "platform/TMutex.h"

class TConsoleLoop : public TConsolePoster {
 public:
  TConsoleLoop();
  ~TConsoleLoop() override;  // tasks still queued are dropped unrun
  TConsoleLoop(const TConsoleLoop&) = delete;
  TConsoleLoop& operator=(const TConsoleLoop&) = delete;

  void Post(std::function<void()> task) override EXCLUDES(TasksLock);

  // The timers fired when due; borrowed, they must outlive the loop's runs.
  void AddTimer(TConsoleTimer& timer);
  // POSIX systems: signalFd (borrowed) is read whenever it is ready; each
  // signal number read goes to onSignal. (Windows' control events come
  // through Post.)
  void WatchSignals(int signalFd, std::function<void(int)> onSignal);

  // Runs until Quit.
  void Run();
  void Quit();
  // Runs until done answers true (checked after every step) or limit
  // passed; answers done's last answer. For tests that act as the
  // console's thread.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

 private:
  // Waits at most until deadline (or the first due timer) and runs what is
  // ready.
  void RunOnce(TConsoleTimer::TClock::time_point deadline);

  // The platform's half: the wait's handles.
  struct TWaiter;
  // Wakes the wait in progress, or the next one. Any thread.
  void Wake();
  // Waits at most wait, or until woken, then runs the posted tasks
  // (RunTasks) and hands on the signals that came.
  void WaitAndRunTasks(std::chrono::milliseconds wait);
  void RunTasks() EXCLUDES(TasksLock);

  std::unique_ptr<TWaiter> Waiter;
  std::vector<TConsoleTimer*> Timers;
  bool QuitRequested = false;
  TMutex TasksLock;
  std::deque<std::function<void()>> Tasks GUARDED_BY(TasksLock);
};
