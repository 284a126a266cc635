#include <windows.h>

#include <condition_variable>

#include "platform/TMutex.h"
#include "tools/TStopSignals.h"

namespace {

// Windows calls the handler on a thread of its own, and ends the process
// when the handler returns from the console's close, a log-off or a
// shut-down. So the handler asks for the stop and waits until the program
// has stopped; Ctrl-C and Ctrl-Break wait the same way, and the program
// then ends as it does after the others.
struct TStopState {
  TMutex FlagsLock;
  std::condition_variable Changed;  // a flag was set
  bool Requested GUARDED_BY(FlagsLock) = false;
  bool Stopped GUARDED_BY(FlagsLock) = false;
};

// Never destroyed: a handler may still be waiting on it while the process
// exits.
TStopState& State() {
  static TStopState* const state = new TStopState;
  return *state;
}

BOOL WINAPI OnControlEvent(DWORD) {
  TStopState& state = State();
  TMutexLock guard(state.FlagsLock);
  state.Requested = true;
  state.Changed.notify_all();
  while (!state.Stopped) state.FlagsLock.Wait(state.Changed);
  return TRUE;
}

}  // namespace

TStopSignals::TStopSignals() { SetConsoleCtrlHandler(OnControlEvent, TRUE); }

TStopSignals::~TStopSignals() {
  TStopState& state = State();
  TMutexLock guard(state.FlagsLock);
  state.Stopped = true;
  state.Changed.notify_all();
}

void TStopSignals::Wait() {
  TStopState& state = State();
  TMutexLock guard(state.FlagsLock);
  while (!state.Requested) state.FlagsLock.Wait(state.Changed);
}
