// The program's start-up: which run mode a start is in, and the service
// registration with systemd (install, uninstall, and the refresh that every
// start in application mode performs). Main thread, before the console.
#pragma once

enum class TRunMode {
  Application,
  // systemd started this process for its unit (Type=notify).
  Service,
  Install,
  Uninstall,
  // "\install" or "\uninstall": the choice says service, but only "-" and
  // "/" make a switch, and outside systemd a service cannot run.
  ServiceOutsideManager,
};

// Reads the switches "install", "uninstall" and "silent" (prefix "-" or "/",
// any case) and the environment systemd gives its services. silent is set
// for Install and Uninstall.
TRunMode ChooseRunMode(int argc, char** argv, bool& silent);

// Register or remove the service; the result is the program's exit code.
// Success is reported unless silent, a failure always, as the message
// "Service NJHubsvc failed to install with error: <system error text>".
int InstallService(bool silent);
int UninstallService(bool silent);

// The end of a service start that systemd did not make: the failure goes
// to standard error (the journal's side of the program); answers the exit code.
int ReportServiceOutsideManager();

// Application mode: drops a registered unit and registers it afresh by
// starting this program with "-install /silent" (not awaited). Passed over
// without a word where this process may not manage services, and for a
// program installed under /usr, whose package registers the unit.
void RefreshServiceRegistration();
