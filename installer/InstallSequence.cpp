#include "installer/InstallSequence.h"

#include <exception>

#include "installer/CopyInstallFiles.h"
#include "installer/PostInstall.h"
#include "installer/TInstallContext.h"
#include "installer/TInstallLog.h"
#include "installer/TInstallView.h"
#include "installer/TResourceStore.h"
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
// folder, for the "卸载" link and the uninstall entry; logged after every
// designed line, so it is removed with the rest.
void LeaveUninstaller(TInstallContext& ctx, const std::string& folder) {
  const std::string path = folder + kUninstallProgram;
  try {
    TResourceWriter().WriteInstaller(ctx.Resources.Path(), GbkToUtf8(path));
    ctx.Log.Add(path, false);
  } catch (const std::exception& error) {
    ctx.Fail("无法写入卸载程序 " + path + ": " + error.what());
  }
}

}  // namespace

std::string InstallFolderWithSlash(const std::string& folder) {
  std::string result = folder;
  if (result.empty() || result.back() != '/') result += '/';
  return result;
}

TSequenceEnd RunInstallSequence(TInstallContext& ctx) {
  std::string folder;
  try {
    folder = CopyInstallFiles(ctx);
    ApplyOemIcons(ctx, folder);
    ApplyPackageIcons(ctx, folder);
  } catch (const std::exception& error) {
    return Stop(ctx, error.what());
  }
  ctx.View.SetWizardVisible(false);
  try {
    if (!CreateShortcutsAndRegister(ctx)) {
      ctx.Failed = true;
      ctx.View.SetWizardVisible(true);
      return TSequenceEnd::Stopped;
    }
  } catch (const std::exception& error) {
    return Stop(ctx, error.what());
  }
  // The icons beside branded programs follow the designed lines, which
  // keep the numbers the suite's uninstaller expects.
  for (const auto& icon : ctx.ProgramIcons) ctx.Log.Add(icon, false);
  LeaveUninstaller(ctx, InstallFolderWithSlash(ctx.Choices.InstallFolder));
  const std::string logPath = InstallFolderWithSlash(ctx.Choices.InstallFolder) + "install.dl";
  if (!ctx.Log.SaveToFile(logPath)) {
    // The uninstaller needs this list: without it the install has not
    // succeeded, so the error escapes the sequence like any other and no
    // finish page claims otherwise.
    return Stop(ctx, "无法写入安装记录文件 " + logPath + "，安装未完成。");
  }
  ctx.View.SetWizardVisible(true);
  return TSequenceEnd::Completed;
}
