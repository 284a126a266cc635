#include "host/RunMode.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/ConsoleMode.h"
#include "host/ServiceIdentity.h"
#include "host/TServiceNotifier.h"
#include "host/TSystemdUnit.h"
#include "host/WindowMode.h"
#include "platform/GbkText.h"
#include "platform/ProgramFolders.h"
#include "platform/SystemHelpers.h"

namespace {

// Starts the program with the arguments and does not wait for it: the
// intermediate child ends at once, so no zombie is left behind.
void StartDetached(const std::string& program, const char* argument1, const char* argument2) {
  const pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    if (fork() == 0) {
      execl(program.c_str(), program.c_str(), argument1, argument2, static_cast<char*>(nullptr));
    }
    _exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool StartedByServiceManager() {
  // Both are required: INVOCATION_ID alone is inherited by every process a
  // unit starts (a desktop's terminal among them), NOTIFY_SOCKET alone may
  // be left behind by a notifying parent. Together they say that systemd
  // started a Type=notify unit that waits for this process to report ready.
  for (const char* name : {"NOTIFY_SOCKET", "INVOCATION_ID"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return false;
  }
  return true;
}

// TSystemdUnit's error texts are UTF-8.
int InstallService(bool silent) {
  return ReportServiceOutcome(Utf8ToGbk(TSystemdUnit().Install()), "install", "Service installed successfully",
                              silent);
}

int UninstallService(bool silent) {
  return ReportServiceOutcome(Utf8ToGbk(TSystemdUnit().Uninstall()), "uninstall", "Service uninstalled successfully",
                              silent);
}

int ReportServiceOutsideManager() {
  std::fprintf(stderr, "Service %s failed to start with error: the process was not started by systemd for %s\n",
               kServiceName, kUnitName);
  return 1;
}

void RefreshServiceRegistration() {
  // The package registers the unit of a program installed under /usr.
  if (IsInstalledUnderUsr(GbkToUtf8(AppPath()))) return;
  const TSystemdUnit unit;
  if (!unit.CanManage()) return;
  // A failed removal is not reported: whether the unit is still there decides.
  if (unit.IsRegistered()) unit.Uninstall();
  if (unit.IsRegistered()) return;
  const std::string program = ProgramFile();
  if (!program.empty()) StartDetached(program, "-install", "/silent");
}

// systemd hears of readiness and the start's state, every status line and
// the stop.
int RunService() {
  BlockConsoleSignals();
  TServiceNotifier notifier;
  TConsoleOptions options;
  options.ServiceMode = true;
  // Ready as soon as the start sequence runs, whatever it waits for: a
  // service switched off, or waiting for its database, is running as
  // configured, and systemd must not kill and restart it for that.
  options.OnStartState = [&notifier](const std::string& state) {
    notifier.Ready();
    notifier.Status(state);
  };
  options.OnStatusLine = [&notifier](const std::string& line) { notifier.Status(Utf8ToGbk(line)); };
  options.OnStopping = [&notifier] { notifier.Stopping(); };
  return RunConsoleHere(options);
}

const char* RunModeUsage() {
  return "  hubsvc                   the program: reads its settings file, waits for the HQ\n"
         "                           database, serves branch programs on port 5482 and\n"
         "                           registers the HQ address (as a systemd service when\n"
         "                           systemd started it for njhubsvc.service)\n"
         "  hubsvc -install [/silent]    register the program as the systemd service NJHubsvc\n"
         "  hubsvc -uninstall [/silent]  stop and remove that service\n";
}

int PrintSystemdUnit(const char* program) {
  std::fputs(TSystemdUnit::Text(program).c_str(), stdout);
  return 0;
}
