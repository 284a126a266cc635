#include "platform/ProgramFolders.h"

#include <windows.h>

#include <cstdlib>

#include "platform/WideText.h"

namespace {

// Windows takes either separator; a folder that ends in one keeps it.
std::string WithSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return folder;
}

}  // namespace

const char kFolderSeparators[] = "/\\";

std::string ProgramFile() {
  // A path may be longer than MAX_PATH: the buffer grows until the whole
  // name fits.
  std::wstring program(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    if (length == 0) return std::string();
    if (length < program.size()) {
      program.resize(length);
      return WideToUtf8(program);
    }
    program.resize(program.size() * 2);
  }
}

bool IsInstalledUnderUsr(const std::string&) { return false; }

std::string SettingsFolderOf(const std::string& programFolder) { return WithSeparator(programFolder); }

std::string DataFolderOf(const std::string& programFolder) {
  const char* configured = std::getenv("HUBSVC_DATA_DIR");
  if (configured != nullptr && *configured != '\0') return WithSeparator(configured);
  return WithSeparator(programFolder) + "data\\";
}

std::string LogFolderOf(const std::string& programFolder) { return WithSeparator(programFolder) + "log\\"; }
