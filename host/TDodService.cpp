#include "host/TDodService.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "host/ServiceIdentity.h"
#include "platform/WideText.h"

namespace {

// The designed wait hint of the service's pending states.
constexpr DWORD kWaitHintMs = 5000;
constexpr auto kStopStep = std::chrono::milliseconds(kWaitHintMs / 2);

// The dispatcher calls the service's main function without a context: the
// process's one service object, set before the dispatcher's thread starts.
TDodService* TheService = nullptr;

}  // namespace

TDodService::TDodService(std::function<void()> onStop) : OnStop(std::move(onStop)) {}

TDodService::~TDodService() {
  bool dispatcherReturns = false;
  {
    TMutexLock guard(StatusLock);
    Report(SERVICE_STOPPED, 0);
    StatusChanged.notify_all();
    // Without a status handle the manager never hears of a stop, and a
    // dispatcher that runs on never returns: the end of the process ends it.
    dispatcherReturns = Status != nullptr || DispatcherEnded;
  }
  if (StopPulse.joinable()) StopPulse.join();
  if (!Dispatcher.joinable()) return;
  if (dispatcherReturns) {
    Dispatcher.join();
  } else {
    Dispatcher.detach();
  }
}

std::string TDodService::Connect() {
  TheService = this;
  const std::wstring name = GbkToWide(kServiceName);
  try {
    Dispatcher = std::thread([this, name] {
      // The name is not used for a service in a process of its own, but it
      // may not be missing.
      SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(name.c_str()), &TDodService::ServiceMain},
                                      {nullptr, nullptr}};
      const DWORD failure = StartServiceCtrlDispatcherW(table) ? 0 : GetLastError();
      TMutexLock guard(StatusLock);
      if (Failure == 0) Failure = failure;
      DispatcherEnded = true;
      StatusChanged.notify_all();
    });
  } catch (const std::system_error& error) {
    return error.what();
  }
  TMutexLock guard(StatusLock);
  while (Status == nullptr && Failure == 0 && !DispatcherEnded) StatusLock.Wait(StatusChanged);
  if (Status != nullptr) return std::string();
  return SystemErrorText(Failure != 0 ? Failure : ERROR_SERVICE_NOT_ACTIVE);
}

void TDodService::Running() {
  TMutexLock guard(StatusLock);
  if (State == SERVICE_START_PENDING) Report(SERVICE_RUNNING, 0);
}

void TDodService::Stopping() {
  TMutexLock guard(StatusLock);
  Report(SERVICE_STOP_PENDING, 0);
  if (State != SERVICE_STOP_PENDING || StopPulse.joinable()) return;
  try {
    StopPulse = std::thread([this] { PulseStop(); });
  } catch (const std::system_error&) {
    // Without its steps the stop still ends; a waiter may give up early.
  }
}

void TDodService::Stopped(int exitCode) {
  TMutexLock guard(StatusLock);
  Report(SERVICE_STOPPED, exitCode);
  StatusChanged.notify_all();
}

void TDodService::PulseStop() {
  TMutexLock guard(StatusLock);
  while (State == SERVICE_STOP_PENDING) {
    if (!StatusLock.WaitUntil(StatusChanged, std::chrono::steady_clock::now() + kStopStep)) {
      Report(SERVICE_STOP_PENDING, 0);
    }
  }
}

void WINAPI TDodService::ServiceMain(DWORD, LPWSTR*) {
  TDodService& self = *TheService;
  const SERVICE_STATUS_HANDLE status =
      RegisterServiceCtrlHandlerExW(GbkToWide(kServiceName).c_str(), &TDodService::ControlHandler, &self);
  const DWORD failure = status == nullptr ? GetLastError() : 0;
  TMutexLock guard(self.StatusLock);
  self.Status = status;
  self.Failure = failure;
  // The console starts now; the manager hears that the service runs once
  // its start sequence does.
  self.Report(SERVICE_START_PENDING, 0);
  self.StatusChanged.notify_all();
}

DWORD WINAPI TDodService::ControlHandler(DWORD control, DWORD, LPVOID, LPVOID context) {
  TDodService& self = *static_cast<TDodService*>(context);
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      self.Stopping();
      try {
        self.OnStop();
      } catch (...) {
        // The manager's thread may not end on an exception; the service
        // stays stop pending, and the manager sees it.
      }
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void TDodService::Report(DWORD state, int exitCode) {
  // Stopped is final: the manager may end the process at any time after it.
  if (Status == nullptr || State == SERVICE_STOPPED) return;
  State = state;
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  CheckPoint = pending ? CheckPoint + 1 : 0;
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
  status.dwCurrentState = state;
  // Pause and continue are not accepted; stop and shut-down while running.
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  if (exitCode != 0) {
    status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = static_cast<DWORD>(exitCode);
  }
  status.dwCheckPoint = CheckPoint;
  status.dwWaitHint = pending ? kWaitHintMs : 0;
  SetServiceStatus(Status, &status);
}

std::string SystemErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::wstring text(buffer != nullptr ? buffer : L"", length);
  LocalFree(buffer);
  // One line, without the closing full stop and line break the system adds.
  for (wchar_t& c : text) {
    if (c == L'\r' || c == L'\n') c = L' ';
  }
  while (!text.empty() && (text.back() == L' ' || text.back() == L'.')) text.pop_back();
  if (text.empty()) return "System error " + std::to_string(code);
  return WideToGbk(text);
}
