#include "installer/TUninstaller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

#include "installer/OtherAccountsCanChange.h"
#include "installer/TInstallLog.h"
#include "installer/TRegistryStore.h"
#include "installer/TShellFolders.h"
#include "installer/TZipArchive.h"
#include "platform/GbkText.h"
#include "platform/ReadRegularFile.h"
#include "platform/TextHelpers.h"

namespace fs = std::filesystem;

namespace {

const char kDescriptionName[] = "Install.in";
const char kUninstallKey[] = "SOFTWARE\\microsoft\\windows\\currentversion\\uninstall\\";
const char kUninstallValue[] = "UnInstallString";
// The settings the install never overwrites keep the user's settings when
// the programs go as well; the database holds the user's data.
const char* const kProtectedNames[] = {"DINEPOS.ini", "MARTPOS.ini", "POSKEY.ini"};
const char kDatabaseName[] = "PosUiDef.db";
// The links the install makes in the shell folders.
const char* const kLinkExtensions[] = {".desktop", ".url"};

bool IsOneOf(const std::string& name, const char* const* names, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (SameText(name, names[i])) return true;
  return false;
}

bool HasLinkExtension(const std::string& name) {
  for (const char* extension : kLinkExtensions) {
    const size_t length = std::strlen(extension);
    if (name.size() > length && name.compare(name.size() - length, length, extension) == 0) return true;
  }
  return false;
}

// The canonical folder, or empty when it does not resolve.
fs::path Canonical(const fs::path& folder) {
  std::error_code error;
  fs::path canonical = fs::canonical(folder, error);
  return error ? fs::path() : canonical;
}

bool IsInside(const fs::path& path, const fs::path& folder) {
  const std::string text = path.string();
  const std::string prefix = folder.string() + "/";
  return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// An absolute path written in its plain form: no ".", "..", empty parts or
// trailing "/", so that the text says where the file is.
bool IsPlainPath(const fs::path& path) {
  return path.is_absolute() && path.lexically_normal() == path && path.has_filename();
}

// The folder (canonical: no part of it a link) opened one part at a time
// without following links, so that a folder swapped for a link meanwhile
// cannot lead a removal elsewhere. -1 when a part is a link or missing.
int OpenFolderWithoutLinks(const fs::path& folder) {
  int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const fs::path& part : folder.relative_path()) {
    if (fd < 0) return -1;
    const int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  return fd;
}

// Removes name in the folder when it still holds what was installed.
enum TRemoval { rmRemoved, rmChanged, rmFailed };
TRemoval RemoveInstalledFile(const fs::path& canonicalFolder, const std::string& name, const TFileSum& installed,
                             std::string& cause) {
  const int folderFd = OpenFolderWithoutLinks(canonicalFolder);
  if (folderFd < 0) {
    cause = std::strerror(errno);
    return rmFailed;
  }
  TRemoval removal = rmChanged;
  const int fd = openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    const std::optional<TFileSum> sum = TInstallLog::SumOfOpenFile(fd);
    close(fd);
    if (sum == installed) {
      removal = unlinkat(folderFd, name.c_str(), 0) == 0 ? rmRemoved : rmFailed;
      if (removal == rmFailed) cause = std::strerror(errno);
    }
  }
  close(folderFd);
  return removal;
}

// Removes folder and then each parent up to and including last while they
// are empty.
void RemoveEmptyFolders(fs::path folder, const fs::path& last) {
  while (folder == last || IsInside(folder, last)) {
    if (rmdir(folder.c_str()) != 0) return;
    if (folder == last) return;
    folder = folder.parent_path();
  }
}

}  // namespace

int TUninstaller::TResult::ExitCode() const {
  switch (End) {
    case Removed:
      return 0;
    case Incomplete:
    case OutsideRefused:
      return 1;
    case NothingToRemove:
      break;
  }
  return 3;
}

TUninstaller::TUninstaller(const std::string& installFolder, const TShellFolders& folders, TRegistryStore& registry)
    : Folder(installFolder), Shell(folders), Registry(registry), Record(registry, installFolder) {
  while (Folder.size() > 1 && Folder.back() == '/') Folder.pop_back();
  if (Folder.empty() || Folder.front() != '/') return;
  const bool asRoot = geteuid() == 0;
  Recorded = asRoot && Record.Trusted();
  if (Recorded) {
    Name = Record.AppName();
  } else if (HasLog()) {
    Name = ReadRegularIniFile(Folder + "/" + kDescriptionName).ReadString("BaseInfo", "fAppName", "");
    for (const char* name : {kInstallLogName, kInstallSumsName, kDescriptionName})
      LogUntrusted = LogUntrusted || (asRoot && OtherAccountsCanChange(GbkToUtf8(Folder + "/" + name)));
  }
}

bool TUninstaller::HasLog() const {
  struct stat info {};
  return !Folder.empty() && Folder.front() == '/' &&
         lstat(GbkToUtf8(Folder + "/" + kInstallLogName).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool TUninstaller::HasInstallation() const { return Recorded || HasLog(); }

TUninstaller::TResult TUninstaller::Run() {
  TResult result;
  if (!HasInstallation()) return result;
  const fs::path folder = GbkToUtf8(Folder);
  const fs::path canonicalFolder = Canonical(folder);
  const fs::path logFile = folder / kInstallLogName;
  const fs::path sumsFile = folder / kInstallSumsName;
  bool failed = false;
  // Something outside the folder that the install may have made stays,
  // because only an untrusted log names it.
  bool outsideRefused = false;
  auto keep = [&result](const std::string& path, TKeepReason reason, const std::string& detail = "") {
    result.Kept.push_back({path, reason, detail});
  };
  auto exists = [](const fs::path& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
  };
  // What the install made: as root its record, which the folder's owner
  // cannot change; the folder's log otherwise.
  const std::string installLog = Recorded ? Record.LogPath() : Folder + "/" + kInstallLogName;
  const std::vector<TLoggedFile> installed = TInstallLog::ReadSavedLog(installLog);
  const std::vector<std::string> createdFolders = TInstallLog::ReadCreatedFolders(installLog);

  // The shell folders the links went to: the desktop, the auto-start
  // folder and the package's folder in the program menu.
  std::vector<fs::path> linkFolders;
  for (const char* location : {"Desktop", "Startup"}) {
    const std::string path = Shell.Path(location);
    if (!path.empty()) linkFolders.push_back(GbkToUtf8(path));
  }
  const std::string programs = Shell.Path("Programs");
  fs::path menuFolder;
  if (!programs.empty() && !Name.empty() && Name.find('/') == std::string::npos && Name != "." && Name != "..") {
    menuFolder = fs::path(GbkToUtf8(programs)) / GbkToUtf8(Name);
    linkFolders.push_back(menuFolder);
  }

  std::set<fs::path> logged{logFile, sumsFile};
  if (Recorded) {
    // Lines the folder's log has and the record lacks were added since:
    // listed, never acted on.
    std::set<std::string> recorded;
    for (const TLoggedFile& file : installed) recorded.insert(file.Path);
    for (const TLoggedFile& file : TInstallLog::ReadSavedLog(Folder + "/" + kInstallLogName)) {
      if (recorded.count(file.Path) != 0) continue;
      keep(file.Path, krNotRecorded);
      logged.insert(GbkToUtf8(file.Path));
    }
    const std::set<std::string> recordedFolders(createdFolders.begin(), createdFolders.end());
    for (const std::string& made : TInstallLog::ReadCreatedFolders(Folder + "/" + kInstallLogName))
      if (recordedFolders.count(made) == 0) keep(made, krNotRecorded);
  }
  std::vector<fs::path> emptied;
  for (const TLoggedFile& file : installed) {
    const fs::path path = GbkToUtf8(file.Path);
    if (path == logFile) continue;
    const std::string name = path.filename().string();
    const fs::path parent = path.parent_path();
    const fs::path canonicalParent = Canonical(parent);
    if (canonicalParent.empty()) continue;  // its folder is gone, and the file with it

    // Where the file may be removed from: the install folder, reached
    // without a link to elsewhere, or a shell folder holding a link.
    bool allowed = false;
    if (IsPlainPath(path) && IsInside(path, folder) && !canonicalFolder.empty()) {
      const fs::path below = parent.lexically_relative(folder);
      allowed = canonicalParent == (below == "." ? canonicalFolder : canonicalFolder / below);
    } else if (LogUntrusted) {
      if (exists(path)) {
        keep(file.Path, krUntrustedLog);
        outsideRefused = true;
      }
      continue;
    } else if (IsPlainPath(path) && HasLinkExtension(name)) {
      for (const fs::path& linkFolder : linkFolders)
        if (parent == linkFolder && canonicalParent == Canonical(linkFolder))
          allowed = true;
    }
    if (!allowed) {
      keep(file.Path, krOutsideInstall);
      continue;
    }
    logged.insert(path);
    if (!exists(path)) continue;  // already gone
    if (file.ExistedOutsideInstallFolder) {
      keep(file.Path, krExistedBefore);
    } else if (IsOneOf(name, kProtectedNames, std::size(kProtectedNames))) {
      keep(file.Path, krSettings);
    } else if (SameText(name, kDatabaseName)) {
      keep(file.Path, krDatabase);
    } else if (!file.Sum) {
      keep(file.Path, krChanged);
    } else {
      std::string cause;
      switch (RemoveInstalledFile(canonicalParent, name, *file.Sum, cause)) {
        case rmRemoved:
          result.RemovedFiles.push_back(file.Path);
          emptied.push_back(parent);
          break;
        case rmChanged:
          keep(file.Path, krChanged);
          break;
        case rmFailed:
          keep(file.Path, krNotRemovable, cause);
          failed = true;
          break;
      }
    }
  }

  // The uninstall entry, when it is this folder's.
  if (!Name.empty()) {
    const std::string key = kUninstallKey + Name;
    std::string command;
    if (Registry.ReadString(TRegistryStore::HKEY_LOCAL_MACHINE, key, kUninstallValue, command)) {
      const std::string target = Trim(command, "\"' ");
      if (LogUntrusted) {
        keep(key, krUntrustedLog);
        outsideRefused = true;
      } else if (target.compare(0, Folder.size() + 1, Folder + "/") != 0) {
        keep(key, krOtherInstall);
      } else {
        std::string error;
        if (!Registry.DeleteKey(TRegistryStore::HKEY_LOCAL_MACHINE, key, error) ||
            Registry.ReadString(TRegistryStore::HKEY_LOCAL_MACHINE, key, kUninstallValue, command)) {
          keep(key, krNotRemovable, error);
          failed = true;
        }
      }
    }
  }

  // What a killed install or extraction left under its temporary names goes
  // too; then what the user put in the folder since is kept.
  RemoveLeftoverTempFiles(folder);
  std::error_code leftoverError;
  for (fs::recursive_directory_iterator it(folder, leftoverError), end; !leftoverError && it != end;
       it.increment(leftoverError)) {
    std::error_code error;
    if (it->is_directory(error) && !it->is_symlink(error)) RemoveLeftoverTempFiles(it->path());
  }
  std::error_code walkError;
  for (fs::recursive_directory_iterator it(folder, walkError), end; !walkError && it != end;
       it.increment(walkError)) {
    std::error_code error;
    if (it->is_directory(error) && !it->is_symlink(error)) continue;
    if (logged.count(it->path()) == 0) keep(Utf8ToGbk(it->path().string()), krNotInLog);
  }

  if (failed || outsideRefused) {
    result.End = failed ? Incomplete : OutsideRefused;
    return result;
  }
  // The record and then the log go last: until then another run can
  // finish what this began.
  if (Recorded) {
    std::string error;
    if (!Record.Remove(error)) {
      keep(Record.LogPath(), krNotRemovable, error);
      result.End = Incomplete;
      return result;
    }
  }
  unlink(sumsFile.c_str());
  if (unlink(logFile.c_str()) != 0 && !(Recorded && errno == ENOENT)) {
    keep(Folder + "/" + kInstallLogName, krNotRemovable, std::strerror(errno));
    result.End = Incomplete;
    return result;
  }
  result.RemovedFiles.push_back(Folder + "/" + kInstallLogName);
  emptied.push_back(folder);

  std::sort(emptied.begin(), emptied.end(),
            [](const fs::path& a, const fs::path& b) { return a.string().size() > b.string().size(); });
  for (const fs::path& parent : emptied) {
    if (parent == menuFolder) {
      RemoveEmptyFolders(parent, parent);
    } else if (parent == folder || IsInside(parent, folder)) {
      RemoveEmptyFolders(parent, folder);
    }
  }
  // The shell folders the install made go when they are empty again; a
  // folder that holds anything, or is no folder, stays (rmdir refuses it).
  // Only what an install can have made counts: a shell folder or one of
  // its parents, or the registry store; a line naming any other folder is
  // passed over.
  std::set<fs::path> makeable{fs::path(GbkToUtf8(Registry.Root()))};
  for (const char* location : {"Desktop", "Startup", "Programs"}) {
    const std::string path = Shell.Path(location);
    for (fs::path level = GbkToUtf8(path); !path.empty() && level.has_relative_path(); level = level.parent_path())
      makeable.insert(level);
  }
  for (auto made = createdFolders.rbegin(); made != createdFolders.rend(); ++made) {
    if (makeable.count(fs::path(GbkToUtf8(*made)))) rmdir(GbkToUtf8(*made).c_str());
  }
  result.End = Removed;
  return result;
}

std::string UninstallReport(const std::string& installFolder, const std::string& appName,
                            const TUninstaller::TResult& result) {
  const std::string product = appName.empty() ? installFolder : appName;
  std::string text;
  switch (result.End) {
    case TUninstaller::NothingToRemove:
      return installFolder + " 中没有安装记录 " + kInstallLogName + "，没有可卸载的内容。";
    case TUninstaller::Incomplete:
      text = product + " 未能全部卸载，请关闭正在运行的程序后再次卸载。";
      break;
    case TUninstaller::Removed:
      text = product + " 已卸载。";
      break;
    case TUninstaller::OutsideRefused:
      text = product + " 的安装记录 " + kInstallLogName +
             " 可被其他账户改动：只卸载了安装文件夹内的文件，文件夹外的内容未删除；以 root 身份重新安装后再卸载可将其删除。";
      break;
  }
  if (result.Kept.empty()) return text;
  text += "\n以下内容保留未删除：";
  for (const TUninstaller::TKept& kept : result.Kept) {
    const char* reason = "";
    switch (kept.Reason) {
      case TUninstaller::krSettings:
        reason = "设置文件";
        break;
      case TUninstaller::krDatabase:
        reason = "数据库文件";
        break;
      case TUninstaller::krNotInLog:
        reason = "不是安装的文件";
        break;
      case TUninstaller::krChanged:
        reason = "安装后已改动";
        break;
      case TUninstaller::krOutsideInstall:
        reason = "不在安装文件夹内，拒绝删除";
        break;
      case TUninstaller::krExistedBefore:
        reason = "安装前已存在";
        break;
      case TUninstaller::krOtherInstall:
        reason = "卸载项属于另一处安装";
        break;
      case TUninstaller::krNotRemovable:
        reason = "无法删除";
        break;
      case TUninstaller::krNotRecorded:
        reason = "不在安装时保存的记录中，拒绝删除";
        break;
      case TUninstaller::krUntrustedLog:
        reason = "安装记录可被其他账户改动，拒绝删除";
        break;
    }
    text += "\n  " + kept.Path + "（" + reason + (kept.Detail.empty() ? "" : ": " + kept.Detail) + "）";
  }
  return text;
}
