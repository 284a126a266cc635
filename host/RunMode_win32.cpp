#include "host/RunMode.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "host/ConsoleMode.h"
#include "host/ServiceIdentity.h"
#include "host/TDodService.h"
#include "host/WindowMode.h"
#include "platform/GbkText.h"
#include "platform/ProgramFolders.h"
#include "platform/SystemHelpers.h"
#include "platform/WideText.h"

namespace {

// The service's settings at registration: a process of its own that may
// show windows on the desktop, started at boot, a failed start logged.
constexpr DWORD kServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
constexpr DWORD kStartType = SERVICE_AUTO_START;
constexpr DWORD kErrorControl = SERVICE_ERROR_NORMAL;
const wchar_t kServicesKey[] = L"SYSTEM\\CurrentControlSet\\Services\\";
// How often an uninstall looks whether the stopped service has ended.
constexpr auto kStopPoll = std::chrono::milliseconds(100);

// A handle of the service control manager or of a service, closed with
// this object.
class TServiceHandle {
 public:
  explicit TServiceHandle(SC_HANDLE handle) : Handle(handle) {}
  ~TServiceHandle() {
    if (Handle != nullptr) CloseServiceHandle(Handle);
  }
  TServiceHandle(const TServiceHandle&) = delete;
  TServiceHandle& operator=(const TServiceHandle&) = delete;

  SC_HANDLE Get() const { return Handle; }
  explicit operator bool() const { return Handle != nullptr; }

 private:
  SC_HANDLE Handle;
};

std::wstring ServiceName() { return GbkToWide(kServiceName); }

// Account names compare without regard to case, in every script.
bool SameAccount(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The program's own path; empty when the system does not say.
std::wstring ProgramPath() { return Utf8ToWide(ProgramFile()); }

// The program's path as a command line: quoted when it holds a blank, so
// that nothing before the blank passes for the program.
std::wstring CommandLineOf(const std::wstring& program) {
  return program.find(L' ') == std::wstring::npos ? program : L"\"" + program + L"\"";
}

// The account the registered service starts under, "SYSTEM" for
// "LocalSystem" (the name the local system's processes have); empty when
// the manager or the service cannot be opened with full access or its
// configuration cannot be read.
std::wstring ServiceAccount() {
  const TServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return std::wstring();
  const TServiceHandle service(OpenServiceW(manager.Get(), ServiceName().c_str(), SERVICE_ALL_ACCESS));
  if (!service) return std::wstring();
  DWORD needed = 0;
  QueryServiceConfigW(service.Get(), nullptr, 0, &needed);
  if (needed == 0) return std::wstring();
  // A buffer of the structure itself keeps the pointers it holds aligned.
  std::vector<QUERY_SERVICE_CONFIGW> buffer(needed / sizeof(QUERY_SERVICE_CONFIGW) + 1);
  auto* config = buffer.data();
  if (!QueryServiceConfigW(service.Get(), config, static_cast<DWORD>(buffer.size() * sizeof(QUERY_SERVICE_CONFIGW)),
                           &needed) ||
      config->lpServiceStartName == nullptr) {
    return std::wstring();
  }
  const std::wstring account = config->lpServiceStartName;
  return SameAccount(account, L"LocalSystem") ? L"SYSTEM" : account;
}

// The user this process runs as; empty when the system does not say.
std::wstring ProcessUserName() {
  DWORD size = 0;
  GetUserNameW(nullptr, &size);
  if (size == 0) return std::wstring();
  std::wstring name(size, L'\0');
  if (!GetUserNameW(name.data(), &size)) return std::wstring();
  name.resize(name.find(L'\0') == std::wstring::npos ? name.size() : name.find(L'\0'));
  return name;
}

// The service's state as the manager reports it; 0 when the manager
// cannot be opened, the service does not exist or its status cannot be
// read: 0 means that no registration is reported.
DWORD GetServiceState() {
  const TServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return 0;
  const TServiceHandle service(OpenServiceW(manager.Get(), ServiceName().c_str(), SERVICE_QUERY_STATUS));
  if (!service) return 0;
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service.Get(), &status)) return 0;
  return status.dwCurrentState;
}

// Asks a running service to stop and waits while it reports progress (its
// check point moves within its wait hint), so that its registration goes
// at once rather than when it has ended. A service stopping already is
// waited for too.
void StopService(SC_HANDLE service) {
  SERVICE_STATUS status{};
  if (!ControlService(service, SERVICE_CONTROL_STOP, &status) && !QueryServiceStatus(service, &status)) return;
  DWORD checkPoint = status.dwCheckPoint;
  auto progress = std::chrono::steady_clock::now();
  while (status.dwCurrentState == SERVICE_STOP_PENDING) {
    std::this_thread::sleep_for(kStopPoll);
    if (!QueryServiceStatus(service, &status)) return;
    const auto now = std::chrono::steady_clock::now();
    if (status.dwCheckPoint != checkPoint) {
      checkPoint = status.dwCheckPoint;
      progress = now;
    } else if (now - progress > std::chrono::milliseconds(status.dwWaitHint)) {
      return;
    }
  }
}

// Writes the description under the service's key, which is opened, never
// created: nothing is written while the service is not registered.
void SetServiceDescription() {
  const std::wstring path = kServicesKey + ServiceName();
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  const std::wstring text = GbkToWide(kServiceDescription);
  // REG_SZ counts its bytes with the terminating NUL.
  RegSetValueExW(key, L"Description", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

// Registers the service for this program with its description; answers
// the system's error text, empty on success.
std::string Install() {
  const std::wstring program = ProgramPath();
  if (program.empty()) return SystemErrorText(GetLastError());
  const TServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return SystemErrorText(GetLastError());
  const std::wstring name = ServiceName();
  // The local system's account: no account name and no password.
  const TServiceHandle service(CreateServiceW(manager.Get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                              kServiceType, kStartType, kErrorControl,
                                              CommandLineOf(program).c_str(), nullptr, nullptr, nullptr, nullptr,
                                              nullptr));
  if (!service) return SystemErrorText(GetLastError());
  SetServiceDescription();
  return std::string();
}

// Stops the service and deletes it; answers the system's error text, empty
// on success.
std::string Uninstall() {
  const TServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return SystemErrorText(GetLastError());
  const TServiceHandle service(OpenServiceW(manager.Get(), ServiceName().c_str(), SERVICE_ALL_ACCESS));
  if (!service) return SystemErrorText(GetLastError());
  StopService(service.Get());
  if (!DeleteService(service.Get())) return SystemErrorText(GetLastError());
  return std::string();
}

// Starts the program with the command line and does not wait for it.
void StartDetached(const std::wstring& program, std::wstring commandLine) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

// A service start that failed: the Event Log under the service's name, and
// standard error for whoever started the program by hand.
void ReportStartFailure(const std::string& text) {
  std::fprintf(stderr, "%s\n", GbkToUtf8(text).c_str());
  const HANDLE log = RegisterEventSourceW(nullptr, ServiceName().c_str());
  if (log == nullptr) return;
  const std::wstring wide = GbkToWide(text);
  const wchar_t* strings[] = {wide.c_str()};
  ReportEventW(log, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(log);
}

}  // namespace

bool StartedByServiceManager() {
  const std::wstring account = ServiceAccount();
  return !account.empty() && SameAccount(account, ProcessUserName());
}

int InstallService(bool silent) {
  return ReportServiceOutcome(Install(), "install", "Service installed successfully", silent);
}

int UninstallService(bool silent) {
  return ReportServiceOutcome(Uninstall(), "uninstall", "Service uninstalled successfully", silent);
}

// Under the manager a process whose command line holds such a switch runs
// as the service; elsewhere the dispatcher fails and says why.
int ReportServiceOutsideManager() { return RunService(); }

void RefreshServiceRegistration() {
  if (!IsWinNT()) return;
  // Nobody is asked for rights: a user who may not manage services starts
  // the program as it is.
  if (!TServiceHandle(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS))) return;
  // A failed removal is not reported: whether the service is still
  // reported decides.
  if (GetServiceState() != 0) Uninstall();
  if (GetServiceState() != 0) return;
  const std::wstring program = ProgramPath();
  if (program.empty()) return;
  StartDetached(program, CommandLineOf(program) + L" -install /silent");
  // The new process may not have registered the service yet: then its own
  // install writes the description.
  SetServiceDescription();
}

// The dispatcher runs on a thread of its own while the console runs here;
// the manager hears that the service runs once the start sequence does,
// and that it stopped once the console has closed the data service.
int RunService() {
  BlockConsoleSignals();
  TDodService service([] { RequestConsoleStop(); });
  const std::string failure = service.Connect();
  if (!failure.empty()) {
    ReportStartFailure("Service " + std::string(kServiceName) + " failed to start with error: " + failure);
    return 1;
  }
  TConsoleOptions options;
  options.ServiceMode = true;
  options.OnStartState = [&service](const std::string&) { service.Running(); };
  options.OnStopping = [&service] { service.Stopping(); };
  const int exitCode = RunConsoleHere(options);
  service.Stopped(exitCode);
  return exitCode;
}

const char* RunModeUsage() {
  return "  hubsvc                   the program: reads its settings file, waits for the HQ\n"
         "                           database, serves branch programs on port 5482 and\n"
         "                           registers the HQ address (as the service NJHubsvc when\n"
         "                           the service control manager started it)\n"
         "  hubsvc -install [/silent]    register the program with the service control\n"
         "                               manager as the service NJHubsvc\n"
         "  hubsvc -uninstall [/silent]  stop and remove that service\n";
}

int PrintSystemdUnit(const char*) {
  std::fputs("hubsvc: Windows has no systemd unit; hubsvc -install registers the service\n", stderr);
  return 2;
}
