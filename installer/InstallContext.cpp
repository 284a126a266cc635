#include <cstdlib>
#include <string>

#include "installer/TInstallContext.h"
#include "installer/TInstallView.h"
#include "platform/GbkText.h"

namespace {

// The variable's value converted from the system's UTF-8 to GBK, else the
// fallback.
std::string EnvironmentOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? Utf8ToGbk(value) : fallback;
}

}  // namespace

bool CarriesAsGbk(const std::string& utf8) { return GbkToUtf8(Utf8ToGbk(utf8)) == utf8; }

std::string UncarriedFolderVariable() {
  for (const char* name :
       {"TMPDIR", "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "KITSETUP_WINDOWS_DIR", "KITSETUP_SYSTEM_DIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && !CarriesAsGbk(value)) return name;
  }
  return {};
}

std::string DefaultTempFolder() {
  std::string folder = EnvironmentOr("TMPDIR", "/tmp");
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::string DefaultWindowsDir() { return EnvironmentOr("KITSETUP_WINDOWS_DIR", "/usr/local/share/kitsetup/windows"); }

std::string DefaultSystemDir() { return EnvironmentOr("KITSETUP_SYSTEM_DIR", "/usr/local/share/kitsetup/system"); }

void TInstallContext::Fail(const std::string& cause) {
  Failed = true;
  View.ReportFailure(cause);
}
