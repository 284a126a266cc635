#include "platform/ProgramFolders.h"

#include <cstdlib>
#include <string_view>

namespace {

// The package's own folders, named after the program.
const char kInstalledSettingsFolder[] = "/etc/hubsvc/";
const char kInstalledDataFolder[] = "/var/lib/hubsvc/";
const char kInstalledLogFolder[] = "/var/log/hubsvc/";

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

bool IsInstalledUnderUsr(const std::string& programFolder) {
  // By whole names: /usr/bin/ is installed, /usrlocal/ is not.
  return std::string_view(WithSlash(programFolder)).starts_with("/usr/");
}

std::string SettingsFolderOf(const std::string& programFolder) {
  return IsInstalledUnderUsr(programFolder) ? kInstalledSettingsFolder : WithSlash(programFolder);
}

std::string DataFolderOf(const std::string& programFolder) {
  const char* configured = std::getenv("HUBSVC_DATA_DIR");
  if (configured != nullptr && *configured != '\0') return WithSlash(configured);
  return IsInstalledUnderUsr(programFolder) ? kInstalledDataFolder : WithSlash(programFolder) + "data/";
}

std::string LogFolderOf(const std::string& programFolder) {
  return IsInstalledUnderUsr(programFolder) ? kInstalledLogFolder : WithSlash(programFolder) + "log/";
}
