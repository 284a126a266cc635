#include "platform/ProgramFolders.h"

#include <cstdlib>

namespace {

// Windows takes either separator; a folder that ends in one keeps it.
std::string WithSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return folder;
}

}  // namespace

bool IsInstalledUnderUsr(const std::string&) { return false; }

std::string SettingsFolderOf(const std::string& programFolder) { return WithSeparator(programFolder); }

std::string DataFolderOf(const std::string& programFolder) {
  const char* configured = std::getenv("HUBSVC_DATA_DIR");
  if (configured != nullptr && *configured != '\0') return WithSeparator(configured);
  return WithSeparator(programFolder) + "data\\";
}

std::string LogFolderOf(const std::string& programFolder) { return WithSeparator(programFolder) + "log\\"; }
