// hubsvc: the HQ back-office server.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "host/RegisterMode.h"
#include "host/RunMode.h"
#include "host/ServeMode.h"
#include "host/THubsvcSettings.h"
#include "host/TSingleInstance.h"
#include "host/TfHubsvc.h"
#include "host/WindowMode.h"
#include "platform/GbkText.h"
#include "platform/ProgramVersion.h"
#include "platform/SystemHelpers.h"
#include "platform/TextHelpers.h"

namespace {

// The run modes' lines, which name the system's service manager, come
// between the heading and the commands.
const char kUsageHeading[] =
    "hubsvc: HQ back-office server of the point-of-sale suite\n"
    "usage:\n";
const char kUsageCommands[] =
    "  hubsvc serve [options]   the remote data service in the foreground, for operators,\n"
    "                           containers and tests (hubsvc serve --help lists the options)\n"
    "  hubsvc register [--ini F] register the HQ address with the directory once\n"
    "  hubsvc --version, -V     the program's version\n";

// The application title: what the single-instance rule looks for.
const char kApplicationTitle[] = "收银软件服务程序V3.6";

std::string Usage() { return std::string(kUsageHeading) + RunModeUsage() + kUsageCommands; }

// The console in application mode: the service registration refreshed,
// then one instance per runtime folder.
int RunApplication() {
  RefreshServiceRegistration();
  TSingleInstance instance(kApplicationTitle);
  if (!instance.Acquire()) return 0;
  return RunConsoleHere(TConsoleOptions());
}

// The program's own command line holds nothing but the switches "install",
// "uninstall" and "silent" (after "-", "/" or a backslash, any case);
// anything else is a mistyped command or switch, which must not start the
// program. Answers the first such argument, or nothing.
const char* FirstUnknownArgument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    const bool isSwitch = !argument.empty() && std::string_view("-/\\").find(argument[0]) != std::string_view::npos;
    if (!isSwitch) return argv[i];
    const std::string_view name = argument.substr(1);
    if (!SameText(name, "install") && !SameText(name, "uninstall") && !SameText(name, "silent")) return argv[i];
  }
  return nullptr;
}

// Writes the settings a first start writes to the file (a UTF-8 name).
int WriteDefaultSettings(const char* file) {
  try {
    THubsvcSettings().SaveSettings(Utf8ToGbk(file));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", file, GbkToUtf8(error.what()).c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (PrintVersionWhenAsked(argc, argv, "hubsvc")) return 0;
  RaiseOpenFileLimit();
  if (argc >= 2 && std::strcmp(argv[1], "serve") == 0) return RunServeMode(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "register") == 0) return RunRegisterMode(argc - 2, argv + 2);
  // Not in the usage: the package's build makes the unit and the settings
  // file it ships with these, so that they are the ones this program writes.
  if (argc == 3 && std::strcmp(argv[1], "--systemd-unit") == 0) return PrintSystemdUnit(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--default-settings") == 0) return WriteDefaultSettings(argv[2]);
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  if (const char* unknown = FirstUnknownArgument(argc, argv)) {
    std::fprintf(stderr, "hubsvc: %s is no command or switch of this program\n\n%s", unknown, Usage().c_str());
    return 2;
  }
  bool silent = false;
  switch (ChooseRunMode(argc, argv, silent)) {
    case TRunMode::Install: return InstallService(silent);
    case TRunMode::Uninstall: return UninstallService(silent);
    case TRunMode::ServiceOutsideManager: return ReportServiceOutsideManager();
    case TRunMode::Service: return RunService();
    case TRunMode::Application: break;
  }
  return RunApplication();
}
