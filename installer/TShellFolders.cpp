#include "installer/TShellFolders.h"

#include <strings.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/GbkText.h"
#include "platform/TextHelpers.h"

namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The desktop as the session names it (a localised "桌面" included), from
// xdg-user-dir; empty when the command is missing or gives no absolute path.
std::string UserDesktopDir() {
  FILE* pipe = popen("xdg-user-dir DESKTOP 2>/dev/null", "r");
  if (pipe == nullptr) return std::string();
  std::string output;
  char buffer[512];
  size_t count = 0;
  while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
  const int status = pclose(pipe);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::string();
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  if (output.empty() || output.front() != '/') return std::string();
  return output;
}

// An XDG base folder: the variable when it holds an absolute path (the XDG
// base-directory rules say a relative one is to be ignored), else the
// default under home.
std::string BaseDir(const char* variable, const std::string& home, const char* fallback) {
  const std::string value = Environment(variable);
  if (!value.empty() && value.front() == '/') return value;
  return home.empty() ? std::string() : home + "/" + fallback;
}

}  // namespace

TShellFolders::TShellFolders()
    : Home(Environment("HOME")),
      DataHome(BaseDir("XDG_DATA_HOME", Home, ".local/share")),
      ConfigHome(BaseDir("XDG_CONFIG_HOME", Home, ".config")) {}

std::string TShellFolders::Folder(const std::string& valueName) const {
  std::string folder;
  if (SameText(valueName, "Desktop")) {
    folder = UserDesktopDir();
    if (folder.empty() && !Home.empty()) folder = Home + "/Desktop";
  } else if (SameText(valueName, "Programs") || SameText(valueName, "Start Menu")) {
    if (!DataHome.empty()) folder = DataHome + "/applications";
  } else if (SameText(valueName, "Startup")) {
    if (!ConfigHome.empty()) folder = ConfigHome + "/autostart";
  }
  if (folder.empty()) return std::string();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (!std::filesystem::is_directory(folder, error)) return std::string();
  return Utf8ToGbk(folder);
}
