// The console's thread: runs the tasks posted from other threads, fires the
// console's timers when due and hands signals read from a signalfd to its
// handler. Made and run on the console's thread; Post and Quit from any.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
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
  // signalFd (borrowed) is read whenever it is ready; each signal number
  // read goes to onSignal.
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

  int WakeFd = -1;
  int SignalFd = -1;
  std::function<void(int)> OnSignal;
  std::vector<TConsoleTimer*> Timers;
  bool QuitRequested = false;
  TMutex TasksLock;
  std::deque<std::function<void()>> Tasks GUARDED_BY(TasksLock);
};
