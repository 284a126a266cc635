#include "host/TConsoleLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

using TClock = TConsoleTimer::TClock;

TConsoleLoop::TConsoleLoop() : WakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (WakeFd < 0) throw std::runtime_error("eventfd failed");
}

TConsoleLoop::~TConsoleLoop() { close(WakeFd); }

void TConsoleLoop::Post(std::function<void()> task) {
  {
    TMutexLock guard(TasksLock);
    Tasks.push_back(std::move(task));
  }
  const uint64_t one = 1;
  // A full counter already wakes the loop, so a failed write loses nothing.
  [[maybe_unused]] const ssize_t written = write(WakeFd, &one, sizeof one);
}

void TConsoleLoop::AddTimer(TConsoleTimer& timer) { Timers.push_back(&timer); }

void TConsoleLoop::WatchSignals(int signalFd, std::function<void(int)> onSignal) {
  SignalFd = signalFd;
  OnSignal = std::move(onSignal);
}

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
  pollfd ready[2] = {{WakeFd, POLLIN, 0}, {SignalFd, POLLIN, 0}};
  poll(ready, SignalFd >= 0 ? 2 : 1, static_cast<int>(std::max<int64_t>(0, wait.count())));

  if (ready[0].revents & POLLIN) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t read_ = read(WakeFd, &count, sizeof count);
  }
  std::deque<std::function<void()>> tasks;
  {
    TMutexLock guard(TasksLock);
    tasks.swap(Tasks);
  }
  for (auto& task : tasks) task();

  if (SignalFd >= 0 && (ready[1].revents & POLLIN)) {
    signalfd_siginfo info{};
    while (read(SignalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      OnSignal(static_cast<int>(info.ssi_signo));
    }
  }

  const auto now = TClock::now();
  for (TConsoleTimer* timer : Timers) {
    if (timer->Enabled() && timer->Due() <= now) timer->Fire();
  }
}
