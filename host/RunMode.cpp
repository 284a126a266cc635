#include "host/RunMode.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "host/TSystemdUnit.h"
#include "platform/GbkText.h"
#include "platform/MessageBox.h"
#include "platform/ProgramFolders.h"
#include "platform/SystemHelpers.h"
#include "platform/TextHelpers.h"

namespace {

// A switch as the service framework reads it: "-" or "/", then the name in
// any case.
bool HasSwitch(int argc, char** argv, std::string_view name, std::string_view prefixes) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (!argument.empty() && prefixes.find(argument[0]) != std::string_view::npos &&
        SameText(argument.substr(1), name)) {
      return true;
    }
  }
  return false;
}

constexpr std::string_view kFrameworkPrefixes = "-/";
// The mode choice also takes "\" before "install" and "uninstall".
constexpr std::string_view kChoicePrefixes = "-/\\";

bool StartedBySystemd() {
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

void ShowServiceMessage(const std::string& text, unsigned icon) {
  PlatformMessageBox(text, mb::kOk | icon, kServiceName);
}

int ReportOutcome(const std::string& failure, const char* action, const char* success, bool silent) {
  if (!failure.empty()) {
    ShowServiceMessage("Service " + std::string(kServiceName) + " failed to " + action +
                           " with error: " + Utf8ToGbk(failure),
                       mb::kIconError);
    return 1;
  }
  if (!silent) ShowServiceMessage(success, mb::kIconInformation);
  return 0;
}

// Starts the program with the arguments and does not wait for it: the
// intermediate child ends at once, so no zombie is left behind.
void StartDetached(const std::filesystem::path& program, const char* argument1, const char* argument2) {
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

TRunMode ChooseRunMode(int argc, char** argv, bool& silent) {
  silent = false;
  const bool install = HasSwitch(argc, argv, "install", kFrameworkPrefixes);
  const bool uninstall = HasSwitch(argc, argv, "uninstall", kFrameworkPrefixes);
  if (install || uninstall) {
    silent = HasSwitch(argc, argv, "silent", kFrameworkPrefixes);
    return install ? TRunMode::Install : TRunMode::Uninstall;
  }
  if (StartedBySystemd()) return TRunMode::Service;
  if (HasSwitch(argc, argv, "install", kChoicePrefixes) || HasSwitch(argc, argv, "uninstall", kChoicePrefixes)) {
    return TRunMode::ServiceOutsideManager;
  }
  return TRunMode::Application;
}

int InstallService(bool silent) {
  return ReportOutcome(TSystemdUnit().Install(), "install", "Service installed successfully", silent);
}

int UninstallService(bool silent) {
  return ReportOutcome(TSystemdUnit().Uninstall(), "uninstall", "Service uninstalled successfully", silent);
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
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) StartDetached(program, "-install", "/silent");
}
