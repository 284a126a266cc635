#include "installer/InstallSequence.h"

#include <exception>

#include "installer/CopyInstallFiles.h"
#include "platform/TextHelpers.h"
#include "installer/PostInstall.h"
#include "installer/TInstallContext.h"
#include "installer/TInstallLog.h"
#include "installer/TInstallView.h"
#include "installer/TWizardChoices.h"
#include "platform/MessageBox.h"

namespace {

TSequenceEnd Stop(TInstallContext& ctx, const std::string& message) {
  ctx.Failed = true;
  ctx.View.SetWizardVisible(true);
  ctx.View.ShowMessage(message, mb::kOk | mb::kIconError, "安装程序");
  return TSequenceEnd::Stopped;
}

}  // namespace

std::string InstallFolderWithSlash(const std::string& folder) {
  std::string result = Trim(folder);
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
  ctx.View.SetWizardVisible(true);
  const std::string logPath = InstallFolderWithSlash(ctx.Choices.InstallFolder) + "install.dl";
  if (!ctx.Log.SaveToFile(logPath)) {
    // The uninstaller needs this list; losing it is a failed install even
    // though the programs are in place.
    ctx.Failed = true;
    ctx.View.ShowMessage("Cannot write " + logPath, mb::kOk | mb::kIconError, "安装程序");
  }
  return TSequenceEnd::Completed;
}
