#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>

#include "host/ConsoleMode.h"
#include "host/TConsoleLoop.h"

namespace {

sigset_t ConsoleSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&signals, signal);
  return signals;
}

}  // namespace

void BlockConsoleSignals() {
  const sigset_t signals = ConsoleSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

int OpenConsoleSignals() {
  BlockConsoleSignals();
  const sigset_t signals = ConsoleSignals();
  const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signalFd < 0) std::perror("hubsvc: signalfd");
  return signalFd;
}

void HandleConsoleSignal(TfHubsvc& console, const TConsoleOptions& options, int signal,
                         const std::function<void()>& quit) {
  switch (signal) {
    case SIGHUP:
      HandleConsoleRequest(console, options, TConsoleRequest::ReloadSettings, quit);
      break;
    case SIGUSR1:
      HandleConsoleRequest(console, options, TConsoleRequest::ShowConsole, quit);
      break;
    default:
      HandleConsoleRequest(console, options, TConsoleRequest::Stop, quit);
  }
}

// Blocked in every thread, the signal waits for the console's signalfd.
void RequestConsoleStop() { kill(getpid(), SIGTERM); }

const char* ConsoleRequestsNote() { return ""; }

TConsoleRequests::TConsoleRequests(TConsoleLoop& loop, TfHubsvc& console, const TConsoleOptions& options)
    : SignalFd(OpenConsoleSignals()) {
  if (SignalFd < 0) return;
  loop.WatchSignals(SignalFd, [&loop, &console, &options](int signal) {
    HandleConsoleSignal(console, options, signal, [&loop] { loop.Quit(); });
  });
}

TConsoleRequests::~TConsoleRequests() {
  if (SignalFd >= 0) close(SignalFd);
}

bool TConsoleRequests::Ok() const { return SignalFd >= 0; }
