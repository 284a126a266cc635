#include "installer/TShellFolders.h"

#include <pwd.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/GbkText.h"
#include "platform/TextHelpers.h"

namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The text as one single-quoted shell word.
std::string ShellWord(const std::string& text) {
  std::string word = "'";
  for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// The desktop as the session names it (a localised "桌面" included), from
// xdg-user-dir, for the account whose home is given (empty: the running
// one); empty when the command is missing or gives no absolute path.
std::string UserDesktopDir(const std::string& home) {
  const std::string command =
      (home.empty() ? std::string() : "env -u XDG_CONFIG_HOME HOME=" + ShellWord(home) + " ") +
      "xdg-user-dir DESKTOP 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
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

// The first absolute entry of a colon-separated XDG folder list, else the
// list's default.
std::string FirstOfList(const char* variable, const char* fallback) {
  const std::string list = Environment(variable);
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string entry = list.substr(start, end - start);
    if (!entry.empty() && entry.front() == '/') return entry;
    start = end + 1;
  }
  return fallback;
}

std::string WithoutTrailingSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

std::optional<TShellFolders::TAccount> TShellFolders::SystemAccount(const std::string& name) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/')
    return std::nullopt;
  return TAccount{found->pw_dir, found->pw_uid, found->pw_gid};
}

TShellFolders::TShellFolders() : TShellFolders(geteuid() == 0, &SystemAccount) {}

TShellFolders::TShellFolders(bool asRoot, TAccountLookup lookup)
    : Home(Environment("HOME")),
      DataHome(BaseDir("XDG_DATA_HOME", Home, ".local/share")),
      ConfigHome(BaseDir("XDG_CONFIG_HOME", Home, ".config")),
      AsRoot(asRoot) {
  if (!AsRoot) return;
  MachineData = FirstOfList("XDG_DATA_DIRS", "/usr/local/share");
  MachineConfig = FirstOfList("XDG_CONFIG_DIRS", "/etc/xdg");
  const std::string sudoUser = Environment("SUDO_USER");
  if (!sudoUser.empty() && sudoUser != "root" && lookup) DesktopOwner = lookup(sudoUser);
}

std::string TShellFolders::Path(const std::string& valueName) const {
  std::string folder;
  if (SameText(valueName, "Desktop")) {
    const std::string home = DesktopOwner ? DesktopOwner->Home : std::string();
    folder = UserDesktopDir(home);
    if (folder.empty()) folder = DesktopOwner ? DesktopOwner->Home + "/Desktop" : Home.empty() ? "" : Home + "/Desktop";
  } else if (SameText(valueName, "Programs") || SameText(valueName, "Start Menu")) {
    const std::string base = AsRoot ? MachineData : DataHome;
    if (!base.empty()) folder = WithoutTrailingSlash(base) + "/applications";
  } else if (SameText(valueName, "Startup")) {
    const std::string base = AsRoot ? MachineConfig : ConfigHome;
    if (!base.empty()) folder = WithoutTrailingSlash(base) + "/autostart";
  }
  return folder.empty() ? std::string() : Utf8ToGbk(WithoutTrailingSlash(folder));
}

std::string TShellFolders::Folder(const std::string& valueName) const {
  const std::string folder = Path(valueName);
  if (folder.empty()) return std::string();
  const std::string onDisk = GbkToUtf8(folder);
  std::error_code error;
  const bool existed = std::filesystem::is_directory(onDisk, error);
  std::filesystem::create_directories(onDisk, error);
  if (!std::filesystem::is_directory(onDisk, error)) return std::string();
  if (!existed) HandOver(valueName, folder);
  return folder;
}

void TShellFolders::HandOver(const std::string& valueName, const std::string& path) const {
  if (!DesktopOwner || !SameText(valueName, "Desktop")) return;
  // Failure leaves the file root's; the link works all the same.
  if (lchown(GbkToUtf8(path).c_str(), DesktopOwner->Uid, DesktopOwner->Gid) != 0) return;
}
