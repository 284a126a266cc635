#include "host/RunMode.h"

#include <string_view>

#include "host/ServiceIdentity.h"
#include "platform/MessageBox.h"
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

void ShowServiceMessage(const std::string& text, unsigned icon) {
  PlatformMessageBox(text, mb::kOk | icon, kServiceName);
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
  if (StartedByServiceManager()) return TRunMode::Service;
  if (HasSwitch(argc, argv, "install", kChoicePrefixes) || HasSwitch(argc, argv, "uninstall", kChoicePrefixes)) {
    return TRunMode::ServiceOutsideManager;
  }
  return TRunMode::Application;
}

int ReportServiceOutcome(const std::string& failure, const char* action, const char* success, bool silent) {
  if (!failure.empty()) {
    ShowServiceMessage("Service " + std::string(kServiceName) + " failed to " + action + " with error: " + failure,
                       mb::kIconError);
    return 1;
  }
  if (!silent) ShowServiceMessage(success, mb::kIconInformation);
  return 0;
}
