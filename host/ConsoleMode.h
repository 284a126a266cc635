// The program's console without a display: the console logic with the
// headless view on the calling thread's loop, until asked to stop, or an
// exit confirmed on the console. On POSIX systems (ConsoleMode_posix.cpp)
// SIGINT and SIGTERM stop it, SIGHUP re-reads the settings file and SIGUSR1
// shows the console (another instance asks for it); on Windows
// (ConsoleMode_win32.cpp) the console's control events stop it: Ctrl-C,
// Ctrl-Break, the console closed, log-off and shut-down.
#pragma once

#include <functional>

#include "host/TConsoleOptions.h"

// What reaches the console from outside it.
enum class TConsoleRequest {
  Stop,            // the drain, then the close; a second one ends the drain
  ReloadSettings,  // the settings file read again
  ShowConsole,     // another start of the program asks for the console
};

// Makes the console's stop requests wait for the console: on POSIX systems
// it blocks the console's signals in the calling thread, so that threads
// made afterwards inherit the mask and the console's loop alone receives
// them; on Windows it takes the console's control events, which the
// console handles once it runs. RunConsole calls it; an entry that starts
// threads first calls it earlier.
void BlockConsoleSignals();

// POSIX systems: a signalfd for the console's signals (blocked first); -1
// on failure.
int OpenConsoleSignals();

class TfHubsvc;
// What the console does with a request; quit ends the loop. The console's
// thread.
void HandleConsoleRequest(TfHubsvc& console, const TConsoleOptions& options, TConsoleRequest request,
                          const std::function<void()>& quit);
// POSIX systems: the same for one of the console's signals.
void HandleConsoleSignal(TfHubsvc& console, const TConsoleOptions& options, int signal,
                         const std::function<void()>& quit);

// Any thread: the console stops as on SIGTERM: the drain, then the close.
void RequestConsoleStop();
// Windows, any thread: the console shows itself, as SIGUSR1 makes it on
// POSIX systems (a second start asks for it). A request that comes before
// the console runs waits for it.
void RequestConsoleShown();

// Runs the console on the calling thread; answers the process's exit code.
int RunConsole(const TConsoleOptions& options);

// For a usage text that names the signals: what stands for them on this
// system, as lines of their own; empty on POSIX systems.
const char* ConsoleRequestsNote();

class TConsoleLoop;
// The platform's half of RunConsole: while it lives, the requests from
// outside (signals, or control events and the calls above) reach the
// console on its loop, and with them those that came before it. Made and
// destroyed on the console's thread, after the loop and the console and
// before them.
class TConsoleRequests {
 public:
  // All three are borrowed and outlive this object.
  TConsoleRequests(TConsoleLoop& loop, TfHubsvc& console, const TConsoleOptions& options);
  ~TConsoleRequests();
  TConsoleRequests(const TConsoleRequests&) = delete;
  TConsoleRequests& operator=(const TConsoleRequests&) = delete;

  // False when the requests cannot be taken; the console must not run then.
  bool Ok() const;

 private:
  // POSIX systems: the signalfd the loop watches.
  int SignalFd = -1;
};
