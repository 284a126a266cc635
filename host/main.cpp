// hubsvc: the HQ back-office server.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "host/ConsoleMode.h"
#include "host/RegisterMode.h"
#include "host/RunMode.h"
#include "host/ServeMode.h"
#include "host/THubsvcSettings.h"
#include "host/TServiceNotifier.h"
#include "host/TSingleInstance.h"
#include "host/TSystemdUnit.h"
#include "host/TfHubsvc.h"
#include "host/WindowMode.h"
#include "platform/GbkText.h"
#include "platform/ProgramVersion.h"
#include "platform/SystemHelpers.h"
#include "platform/TextHelpers.h"

namespace {

const char kUsage[] =
    "hubsvc: HQ back-office server of the point-of-sale suite\n"
    "usage:\n"
    "  hubsvc                   the program: reads its settings file, waits for the HQ\n"
    "                           database, serves branch programs on port 5482 and\n"
    "                           registers the HQ address (as a systemd service when\n"
    "                           systemd started it for njhubsvc.service)\n"
    "  hubsvc -install [/silent]    register the program as the systemd service NJHubsvc\n"
    "  hubsvc -uninstall [/silent]  stop and remove that service\n"
    "  hubsvc serve [options]   the remote data service in the foreground, for operators,\n"
    "                           containers and tests (hubsvc serve --help lists the options)\n"
    "  hubsvc register [--ini F] register the HQ address with the directory once\n"
    "  hubsvc --version, -V     the program's version\n";

// The application title: what the single-instance rule looks for.
const char kApplicationTitle[] = "收银软件服务程序V3.6";

// The console in service mode: hidden, and systemd hears of readiness and
// the start's state, every status line and the stop.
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
  if (argc == 3 && std::strcmp(argv[1], "--systemd-unit") == 0) {
    std::fputs(TSystemdUnit::Text(argv[2]).c_str(), stdout);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--default-settings") == 0) return WriteDefaultSettings(argv[2]);
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (const char* unknown = FirstUnknownArgument(argc, argv)) {
    std::fprintf(stderr, "hubsvc: %s is no command or switch of this program\n\n%s", unknown, kUsage);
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
