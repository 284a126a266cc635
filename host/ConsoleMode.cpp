#include "host/ConsoleMode.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>

#include "host/TConsoleLoop.h"
#include "host/TfHubsvc.h"
#include "host/THeadlessView.h"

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
      console.ReloadSettings();
      break;
    case SIGUSR1:
      console.TrayIcon1DblClick();
      break;
    default:
      if (console.Draining()) {
        // A second stop does not wait for the drain.
        console.EndDrain();
        return;
      }
      // An operator's or systemd's stop: no question asked. The requests in
      // progress may finish first; the window then closes.
      if (options.OnStopping) options.OnStopping();
      console.ExitRequested = true;
      console.DrainRemoteService([&console, quit] {
        if (console.FormClose()) quit();
      });
  }
}

int RunConsole(const TConsoleOptions& options) {
  const int signalFd = OpenConsoleSignals();
  if (signalFd < 0) return 1;

  int exitCode = 0;
  {
    TConsoleLoop loop;
    THeadlessView view(options);
    TfHubsvc console(view, loop, options);
    loop.AddTimer(console.Timer1);
    loop.AddTimer(console.TimerInit);
    loop.AddTimer(console.DnsTimer);
    console.OnClosed = [&](int code) {
      exitCode = code;
      loop.Quit();
    };
    loop.WatchSignals(signalFd, [&](int signal) { HandleConsoleSignal(console, options, signal, [&] { loop.Quit(); }); });
    console.FormCreate();
    loop.Run();
    console.FormDestroy();
  }
  close(signalFd);
  return exitCode;
}
