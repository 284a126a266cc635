#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "host/TConsoleLoop.h"

struct TConsoleLoop::TWaiter {
  int WakeFd = -1;
  int SignalFd = -1;
  std::function<void(int)> OnSignal;
};

TConsoleLoop::TConsoleLoop() : Waiter(std::make_unique<TWaiter>()) {
  Waiter->WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (Waiter->WakeFd < 0) throw std::runtime_error("eventfd failed");
}

TConsoleLoop::~TConsoleLoop() { close(Waiter->WakeFd); }

void TConsoleLoop::Wake() {
  const uint64_t one = 1;
  // A full counter already wakes the loop, so a failed write loses nothing.
  [[maybe_unused]] const ssize_t written = write(Waiter->WakeFd, &one, sizeof one);
}

void TConsoleLoop::WatchSignals(int signalFd, std::function<void(int)> onSignal) {
  Waiter->SignalFd = signalFd;
  Waiter->OnSignal = std::move(onSignal);
}

void TConsoleLoop::WaitAndRunTasks(std::chrono::milliseconds wait) {
  const int signalFd = Waiter->SignalFd;
  pollfd ready[2] = {{Waiter->WakeFd, POLLIN, 0}, {signalFd, POLLIN, 0}};
  poll(ready, signalFd >= 0 ? 2 : 1, static_cast<int>(wait.count()));

  if (ready[0].revents & POLLIN) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t read_ = read(Waiter->WakeFd, &count, sizeof count);
  }
  RunTasks();

  if (signalFd >= 0 && (ready[1].revents & POLLIN)) {
    signalfd_siginfo info{};
    while (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      Waiter->OnSignal(static_cast<int>(info.ssi_signo));
    }
  }
}
