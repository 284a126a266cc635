#include "platform/ProgramFolders.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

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

const char kFolderSeparators[] = "/";

std::string ProgramFile() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : program.string();
}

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
