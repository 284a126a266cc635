#include "installer/InstallSequence.h"

#include <unistd.h>

#include <exception>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "installer/CopyInstallFiles.h"
#include "installer/OtherAccountsCanChange.h"
#include "installer/PostInstall.h"
#include "installer/TInstallContext.h"
#include "installer/TInstallLog.h"
#include "installer/TInstallRecord.h"
#include "installer/TInstallView.h"
#include "installer/TPackageInfo.h"
#include "installer/TResourceStore.h"
#include "installer/TRegistryStore.h"
#include "installer/TResourceWriter.h"
#include "installer/TWizardChoices.h"
#include "platform/GbkText.h"
#include "platform/MessageBox.h"

namespace {

TSequenceEnd Stop(TInstallContext& ctx, const std::string& message) {
  ctx.Failed = true;
  ctx.View.SetWizardVisible(true);
  ctx.View.ShowMessage(message, mb::kOk | mb::kIconError, "安装程序");
  return TSequenceEnd::Stopped;
}

// Leaves a copy of the installer without its payload in the install
// folder, for the "卸载" link and the uninstall entry; false when it could
// not be written.
bool LeaveUninstaller(TInstallContext& ctx, const std::string& path) {
  try {
    TResourceWriter().WriteInstaller(ctx.Resources.Path(), GbkToUtf8(path));
    return true;
  } catch (const std::exception& error) {
    ctx.Fail("无法写入卸载程序 " + path + ": " + error.what());
  }
  return false;
}

// What an earlier install into the folder made, as its log says.
struct TEarlierInstall {
  std::vector<TLoggedFile> Files;
  std::vector<std::string> CreatedFolders;
};

// The log an earlier install into the folder left, where it can be taken
// as the install's own: as root, its record or a log only root can have
// written. Nothing when there is none.
TEarlierInstall EarlierInstall(const std::string& folder) {
  std::string log = folder + kInstallLogName;
  if (geteuid() == 0) {
    TRegistryStore registry;
    TInstallRecord record(registry, folder);
    if (record.Trusted()) {
      log = record.LogPath();
    } else {
      for (const char* name : {kInstallLogName, kInstallSumsName})
        if (OtherAccountsCanChange(GbkToUtf8(folder + name))) return {};
    }
  }
  return {TInstallLog::ReadSavedLog(log), TInstallLog::ReadCreatedFolders(log)};
}

// The log as the install leaves it: the designed lines, then the icons
// beside branded programs (so the designed numbers stay as the suite's
// uninstaller knows them), then the installer's copy, so that it is
// removed with the rest. The folders an earlier install into the folder
// made stay the install's: this run found them there.
TInstallLog LogOfRun(const TInstallContext& ctx, const std::string& uninstaller, const TEarlierInstall& earlier) {
  TInstallLog log = ctx.Log;
  for (const auto& icon : ctx.ProgramIcons) log.Add(icon, false);
  if (!uninstaller.empty()) log.Add(uninstaller, false);
  for (const std::string& folder : earlier.CreatedFolders) log.AddCreatedFolder(folder);
  return log;
}

// The path of a line of TInstallLog: "File" + number + "=" + path + flag.
std::string LoggedPath(const std::string& line) {
  const size_t equals = line.find('=');
  return line.substr(equals + 1, line.size() - equals - 2);
}

// The log of a run with what an earlier install into the folder made and
// this run has not made again (its links, its auto-start link), so that
// --uninstall removes all of it: everything the earlier log names while the
// run has not finished, and what is still there once it has (a reinstall
// with fewer components leaves the earlier ones in place, still the
// install's).
TInstallLog WithEarlierFiles(TInstallLog log, const TEarlierInstall& earlier, bool finished) {
  std::set<std::string> made;
  for (const std::string& line : log.Lines()) made.insert(LoggedPath(line));
  for (const TLoggedFile& file : earlier.Files) {
    std::error_code error;
    const bool there =
        std::filesystem::symlink_status(GbkToUtf8(file.Path), error).type() != std::filesystem::file_type::not_found;
    if ((!finished || there) && made.insert(file.Path).second) log.Add(file.Path, file.ExistedOutsideInstallFolder);
  }
  return log;
}

TInstallLog LogOfUnfinishedRun(const TInstallContext& ctx, const std::string& uninstaller,
                               const TEarlierInstall& earlier) {
  return WithEarlierFiles(LogOfRun(ctx, uninstaller, earlier), earlier, false);
}

// Saves log as the folder's install.dl and, run as root, keeps the record
// of it where only root writes, which the uninstall trusts in place of the
// folder's log. A registry store this makes is logged as made by the
// install (in ctx.Log too), to go with it.
bool SaveInstallLog(TInstallContext& ctx, TInstallLog log) {
  const std::string folder = InstallFolderWithSlash(ctx.Choices.InstallFolder);
  if (geteuid() == 0) {
    TRegistryStore registry;
    const std::filesystem::path store = GbkToUtf8(registry.Root());
    std::error_code error;
    if (!std::filesystem::exists(store, error) && std::filesystem::create_directories(store, error)) {
      ctx.Log.AddCreatedFolder(registry.Root());
      log.AddCreatedFolder(registry.Root());
    }
    if (!TInstallRecord(registry, folder).Save(log, ctx.Package.fAppName)) return false;
  }
  return log.SaveToFile(folder + kInstallLogName);
}

}  // namespace

std::string InstallFolderWithSlash(const std::string& folder) {
  std::string result = folder;
  if (result.empty() || result.back() != '/') result += '/';
  return result;
}

TSequenceEnd RunInstallSequence(TInstallContext& ctx) {
  const std::string installFolder = InstallFolderWithSlash(ctx.Choices.InstallFolder);
  // Read before this run saves its own, which replaces it.
  const TEarlierInstall earlier = EarlierInstall(installFolder);
  std::string folder;
  try {
    folder = CopyInstallFiles(ctx);
    ApplyOemIcons(ctx, folder);
    ApplyPackageIcons(ctx, folder);
  } catch (const std::exception& error) {
    return Stop(ctx, error.what());
  }
  const std::string logPath = installFolder + kInstallLogName;
  const std::string uninstaller =
      LeaveUninstaller(ctx, installFolder + kUninstallProgram) ? installFolder + kUninstallProgram : "";
  // The uninstall entry and the links will name the installer's copy: from
  // here on, whatever stops the run, the folder's log (and as root the
  // record) lists what the install made, so that --uninstall or a rerun
  // finds it. Until here nothing was made outside the install folder but
  // the payload's files for WindowsDir and SystemDir.
  if (!SaveInstallLog(ctx, LogOfUnfinishedRun(ctx, uninstaller, earlier)))
    return Stop(ctx, "无法写入安装记录文件 " + logPath + "，安装未完成。");
  ctx.View.SetWizardVisible(false);
  try {
    if (!CreateShortcutsAndRegister(ctx)) {
      ctx.Failed = true;
      ctx.View.SetWizardVisible(true);
      return TSequenceEnd::Stopped;
    }
  } catch (const std::exception& error) {
    return Stop(ctx, error.what());
  } catch (...) {
    // A signal ends the run (the console view's interruption): the entry
    // and the links made so far join the log before it unwinds.
    SaveInstallLog(ctx, LogOfUnfinishedRun(ctx, uninstaller, earlier));
    throw;
  }
  if (!SaveInstallLog(ctx, WithEarlierFiles(LogOfRun(ctx, uninstaller, earlier), earlier, true))) {
    // The uninstaller needs this list: without it the install has not
    // succeeded, so the error escapes the sequence like any other and no
    // finish page claims otherwise.
    return Stop(ctx, "无法写入安装记录文件 " + logPath + "，安装未完成。");
  }
  ctx.View.SetWizardVisible(true);
  return TSequenceEnd::Completed;
}
