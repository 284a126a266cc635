// The program's start-up: which run mode a start is in, the service
// registration with the system's service manager (install, uninstall, and
// the refresh that every start in application mode performs) and the run as
// the service. The manager is systemd on Linux (RunMode_posix.cpp) and the
// service control manager on Windows (RunMode_win32.cpp). Main thread,
// before the console.
#pragma once

#include <string>

enum class TRunMode {
  Application,
  // The service manager started this process as the service.
  Service,
  Install,
  Uninstall,
  // "\install" or "\uninstall": the choice says service, but only "-" and
  // "/" make a switch, and outside the manager a service cannot run.
  ServiceOutsideManager,
};

// Reads the switches "install", "uninstall" and "silent" (prefix "-" or "/",
// any case), then asks StartedByServiceManager. silent is set for Install
// and Uninstall.
TRunMode ChooseRunMode(int argc, char** argv, bool& silent);

// Whether the service manager started this process as the service: on
// Linux, the environment systemd gives a Type=notify unit's process; on
// Windows, the service "NJHubsvc" is registered and its account (SYSTEM for
// "LocalSystem") is the user this process runs as, without regard to case.
// Any failure to ask answers false.
bool StartedByServiceManager();

// Register or remove the service; the result is the program's exit code.
// Success is reported unless silent, a failure always, as the message
// "Service NJHubsvc failed to install with error: <system error text>".
int InstallService(bool silent);
int UninstallService(bool silent);

// The end of a service start that the manager did not make: the failure
// goes to standard error (the journal's side of the program on Linux, and
// the Event Log on Windows); answers the exit code.
int ReportServiceOutsideManager();

// Application mode: drops a registered service and registers it afresh by
// starting this program with "-install /silent" (not awaited). Passed over
// without a word where this process may not manage services, and for a
// program installed under /usr, whose package registers the unit.
void RefreshServiceRegistration();

// Service mode: the console, hidden, on the calling thread while the
// service manager hears of its start, its state and its stop; answers the
// process's exit code.
int RunService();

// The run-mode lines of the program's usage text: the program itself and
// its install switches, as this system's service manager knows them.
const char* RunModeUsage();

// Prints the systemd unit for the program (UTF-8 path) on standard output
// and answers 0; where services have no unit file, says so on standard
// error and answers 2. The package's build makes its unit with it.
int PrintSystemdUnit(const char* program);

// How both halves end an install or uninstall: failure is the system's
// error text (GBK), empty on success.
int ReportServiceOutcome(const std::string& failure, const char* action, const char* success, bool silent);
