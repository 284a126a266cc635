#include "installer/TShellFolders.h"

#include <algorithm>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/GbkText.h"
#include "platform/TextHelpers.h"

namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

const char kDesktopKey[] = "XDG_DESKTOP_DIR=";
const char kHomeVariable[] = "$HOME";
const std::string_view kEscaped = "$`\"\\";

// The value of an XDG_DESKTOP_DIR line of user-dirs.dirs, read as the data
// its format allows: "$HOME/..." or an absolute path in double quotes,
// where a backslash before $, `, " or a backslash stands for that byte.
// Anything else a shell would expand or run ($, `, text after the quotes)
// makes it no value.
std::optional<std::string> DesktopValue(const std::string& quoted, const std::string& home) {
  if (quoted.size() < 2 || quoted.front() != '"') return std::nullopt;
  std::string value;
  bool closed = false;
  for (size_t i = 1; i < quoted.size(); ++i) {
    const char c = quoted[i];
    if (closed) {
      if (c != ' ' && c != '\t') return std::nullopt;
    } else if (c == '"') {
      closed = true;
    } else if (c == '\\' && i + 1 < quoted.size() && kEscaped.find(quoted[i + 1]) != std::string_view::npos) {
      value += quoted[++i];
    } else if (c == '`') {
      return std::nullopt;
    } else if (c == '$') {
      // Only a leading $HOME, as the whole value or before a "/".
      const size_t after = i + sizeof kHomeVariable - 1;
      if (i != 1 || quoted.compare(i, sizeof kHomeVariable - 1, kHomeVariable) != 0 ||
          (quoted[after] != '/' && quoted[after] != '"'))
        return std::nullopt;
      value += home;
      i = after - 1;
    } else {
      value += c;
    }
  }
  if (!closed || value.empty() || value.front() != '/') return std::nullopt;
  return value;
}

// The desktop that the account's user-dirs.dirs names (a localised "桌面"
// included); empty when the file names none or names it in a form other
// than the documented one. The file is the account's own, so it is read as
// data and never handed to a shell: as root, a shell would run whatever
// the account (or a program running as it) put there.
std::string UserDirsDesktop(const std::string& userDirsFile, const std::string& home) {
  std::ifstream in(userDirsFile, std::ios::binary);
  std::string desktop;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    if (line.compare(start, sizeof kDesktopKey - 1, kDesktopKey) != 0) continue;
    // The last line wins, as when a shell reads the file.
    desktop = DesktopValue(line.substr(start + sizeof kDesktopKey - 1), home).value_or(std::string());
  }
  return desktop;
}

// The folder with its links resolved when it lies inside home (or is home),
// else empty: the account chooses where its desktop is, but not a folder
// of the machine or of another account by a link or "..".
std::string InsideHome(const std::string& folder, const std::string& home) {
  if (folder.empty() || home.empty()) return std::string();
  const std::filesystem::path path(folder);
  for (const auto& part : path)
    if (part == "..") return std::string();
  std::error_code error;
  const std::filesystem::path resolvedHome = std::filesystem::weakly_canonical(home, error);
  if (error) return std::string();
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  if (error) return std::string();
  const std::string homeText = resolvedHome.string();
  const std::string text = resolved.string();
  const bool inside = text == homeText ||
                      (text.size() > homeText.size() && text.compare(0, homeText.size(), homeText) == 0 &&
                       (homeText.back() == '/' || text[homeText.size()] == '/'));
  return inside ? text : std::string();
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
    const std::string home = DesktopOwner ? DesktopOwner->Home : Home;
    const std::string config = DesktopOwner ? DesktopOwner->Home + "/.config" : ConfigHome;
    folder = InsideHome(UserDirsDesktop(config + "/user-dirs.dirs", home), home);
    if (folder.empty()) folder = InsideHome(home + "/Desktop", home);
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
  // The levels missing now are the ones this call makes.
  std::vector<std::string> missing;
  for (std::filesystem::path level = onDisk; !level.empty() && level != level.root_path() &&
                                              !std::filesystem::exists(std::filesystem::symlink_status(level, error));
       level = level.parent_path()) {
    missing.insert(missing.begin(), Utf8ToGbk(level.string()));
  }
  std::filesystem::create_directories(onDisk, error);
  if (!std::filesystem::is_directory(onDisk, error)) return std::string();
  for (const std::string& made : missing)
    if (std::find(Created.begin(), Created.end(), made) == Created.end()) Created.push_back(made);
  if (!existed) HandOver(valueName, folder);
  return folder;
}

std::optional<TFileOwner> TShellFolders::Owner(const std::string& valueName) const {
  if (!DesktopOwner || !SameText(valueName, "Desktop")) return std::nullopt;
  return TFileOwner{DesktopOwner->Uid, DesktopOwner->Gid};
}

void TShellFolders::HandOver(const std::string& valueName, const std::string& path) const {
  const std::optional<TFileOwner> owner = Owner(valueName);
  if (!owner) return;
  // Failure leaves the folder root's; the links work all the same.
  if (lchown(GbkToUtf8(path).c_str(), owner->Uid, owner->Gid) != 0) return;
}
