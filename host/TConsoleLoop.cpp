#include "host/TConsoleLoop.h"

#include <algorithm>
#include <utility>

using TClock = TConsoleTimer::TClock;

void TConsoleLoop::Post(std::function<void()> task) {
  {
    TMutexLock guard(TasksLock);
    Tasks.push_back(std::move(task));
  }
  Wake();
}

void TConsoleLoop::AddTimer(TConsoleTimer& timer) { Timers.push_back(&timer); }

void TConsoleLoop::Run() {
  QuitRequested = false;
  while (!QuitRequested) RunOnce(TClock::now() + std::chrono::hours(1));
}

void TConsoleLoop::Quit() { QuitRequested = true; }

bool TConsoleLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = TClock::now() + limit;
  while (!done()) {
    if (TClock::now() >= deadline) return done();
    RunOnce(std::min(deadline, TClock::now() + std::chrono::milliseconds(50)));
  }
  return true;
}

void TConsoleLoop::RunOnce(TClock::time_point deadline) {
  for (TConsoleTimer* timer : Timers) {
    if (timer->Enabled()) deadline = std::min(deadline, timer->Due());
  }
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now());
  WaitAndRunTasks(std::max(wait, std::chrono::milliseconds(0)));

  const auto now = TClock::now();
  for (TConsoleTimer* timer : Timers) {
    if (timer->Enabled() && timer->Due() <= now) timer->Fire();
  }
}

void TConsoleLoop::RunTasks() {
  std::deque<std::function<void()>> tasks;
  {
    TMutexLock guard(TasksLock);
    tasks.swap(Tasks);
  }
  for (auto& task : tasks) task();
}
