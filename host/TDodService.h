// The service object on Windows: gives the program its identity as the
// service "NJHubsvc" with the service control manager. A thread of its own
// runs the manager's dispatcher; the service's control handler hears the
// manager's stop and shut-down; the status the manager sees follows the
// console's life. One per process, made and told by the main thread; the
// handler runs on the manager's threads. Windows only, as TSystemdUnit is
// Linux only.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <functional>
#include <string>
#include <thread>

#include "platform/TMutex.h"

class TDodService {
 public:
  // onStop: what the manager's stop or shut-down asks of the program; runs
  // on the manager's control thread and must not wait for the stop.
  explicit TDodService(std::function<void()> onStop);
  // Reports the service stopped when it still runs, then waits for the
  // dispatcher to return.
  ~TDodService();
  TDodService(const TDodService&) = delete;
  TDodService& operator=(const TDodService&) = delete;

  // Starts the dispatcher and waits until the manager has started the
  // service (answers "") or the dispatcher has failed, as it does in a
  // process that the manager did not start (answers the system's error
  // text, GBK).
  std::string Connect();

  // The start sequence runs: the service is running and accepts stop and
  // shut-down. Nothing after the stop began.
  void Running();
  // The program is stopping: stop pending with the wait hint of 5 000 ms,
  // one step further now and every half wait hint until the service has
  // stopped, so that whoever waits for the stop sees the drain progress.
  void Stopping();
  // The console has ended with the exit code: the service is stopped, and
  // the dispatcher returns.
  void Stopped(int exitCode);

 private:
  static void WINAPI ServiceMain(DWORD argc, LPWSTR* argv);
  static DWORD WINAPI ControlHandler(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);
  void Report(DWORD state, int exitCode) REQUIRES(StatusLock);
  // The steps of the stop while it is pending; a thread of its own.
  void PulseStop();

  const std::function<void()> OnStop;
  TMutex StatusLock;
  // The status handle arrived, the dispatcher returned, or the service
  // stopped.
  std::condition_variable StatusChanged;
  SERVICE_STATUS_HANDLE Status GUARDED_BY(StatusLock) = nullptr;
  DWORD State GUARDED_BY(StatusLock) = 0;
  DWORD CheckPoint GUARDED_BY(StatusLock) = 0;
  // Why the dispatcher or the handler's registration failed; 0 while none did.
  DWORD Failure GUARDED_BY(StatusLock) = 0;
  bool DispatcherEnded GUARDED_BY(StatusLock) = false;
  std::thread Dispatcher;
  std::thread StopPulse;  // runs from the first Stopping on
};

// The system's text for an error code from GetLastError: one line, GBK.
std::string SystemErrorText(DWORD code);
