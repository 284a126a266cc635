#include <windows.h>

#include <condition_variable>
#include <functional>
#include <vector>

#include "host/ConsoleMode.h"
#include "host/TConsoleLoop.h"
#include "platform/TMutex.h"

namespace {

// Where the console's requests go. Windows calls the control handler on a
// thread of its own, and the service manager's handler and a second start
// come on others, so everything here is under one lock.
struct TRequestState {
  TMutex StateLock;
  std::condition_variable Changed;  // Ended was set
  bool HandlerSet GUARDED_BY(StateLock) = false;
  // The running console's: posts a request to its loop. Empty while no
  // console runs.
  std::function<void(TConsoleRequest)> Deliver GUARDED_BY(StateLock);
  // The console runs as a service, which the service manager stops.
  bool ServiceMode GUARDED_BY(StateLock) = false;
  // The requests that came while no console ran, for the next one.
  std::vector<TConsoleRequest> Waiting GUARDED_BY(StateLock);
  // A console has run and ended.
  bool Ended GUARDED_BY(StateLock) = false;
};

// Never destroyed: a control handler may still wait on it while the
// process exits.
TRequestState& State() {
  static TRequestState* const state = new TRequestState;
  return *state;
}

void Request(TConsoleRequest request) {
  TRequestState& state = State();
  TMutexLock guard(state.StateLock);
  if (state.Deliver) {
    state.Deliver(request);
  } else {
    state.Waiting.push_back(request);
  }
}

BOOL WINAPI OnControlEvent(DWORD event) {
  TRequestState& state = State();
  bool serviceMode = false;
  {
    TMutexLock guard(state.StateLock);
    serviceMode = state.ServiceMode;
  }
  // A service outlives the log-off of whoever is logged on: the next
  // handler, for a service the system's, lets it run on.
  if (serviceMode && event == CTRL_LOGOFF_EVENT) return FALSE;
  // A service hears of the shut-down from the service manager, whose stop
  // drains; a second stop from here would end that drain.
  if (!serviceMode || event != CTRL_SHUTDOWN_EVENT) Request(TConsoleRequest::Stop);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // Windows ends the process as soon as the handler returns from the
  // console's close, a log-off or a shut-down: the drain and the close run
  // first, for as long as Windows waits for them.
  TMutexLock guard(state.StateLock);
  while (!state.Ended) state.StateLock.Wait(state.Changed);
  return TRUE;
}

}  // namespace

void BlockConsoleSignals() {
  TRequestState& state = State();
  TMutexLock guard(state.StateLock);
  if (!state.HandlerSet) state.HandlerSet = SetConsoleCtrlHandler(OnControlEvent, TRUE) != 0;
}

void RequestConsoleStop() { Request(TConsoleRequest::Stop); }

void RequestConsoleShown() { Request(TConsoleRequest::ShowConsole); }

const char* ConsoleRequestsNote() {
  return "\nOn Windows Ctrl-C, Ctrl-Break, closing the console, a log-off and a\n"
         "shut-down stand for SIGINT and SIGTERM. SIGHUP has none: the settings file\n"
         "is read again at the next start.\n";
}

TConsoleRequests::TConsoleRequests(TConsoleLoop& loop, TfHubsvc& console, const TConsoleOptions& options) {
  BlockConsoleSignals();
  TRequestState& state = State();
  TMutexLock guard(state.StateLock);
  state.ServiceMode = options.ServiceMode;
  state.Ended = false;
  state.Deliver = [&loop, &console, &options](TConsoleRequest request) {
    loop.Post([&loop, &console, &options, request] {
      HandleConsoleRequest(console, options, request, [&loop] { loop.Quit(); });
    });
  };
  for (const TConsoleRequest request : state.Waiting) state.Deliver(request);
  state.Waiting.clear();
}

TConsoleRequests::~TConsoleRequests() {
  TRequestState& state = State();
  TMutexLock guard(state.StateLock);
  state.Deliver = nullptr;
  state.Ended = true;
  state.Changed.notify_all();
}

bool TConsoleRequests::Ok() const {
  TRequestState& state = State();
  TMutexLock guard(state.StateLock);
  return state.HandlerSet;
}
