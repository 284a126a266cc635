/*
 * Carries out the wizard's page moves without windows. Next checks the current page, moves one
 * page on, then sets the buttons for the page it reached. Reaching the installing page runs the
 * install sequence inside the same click, and a completed sequence presses Next again to reach
 * Finish. Back moves one page down. A close request is refused while the sequence runs.
 */
#include "installer/TWizard.h"

#include <sys/stat.h>

#include <filesystem>

#include "installer/InstallSequence.h"
#include "installer/TInstallView.h"
#include "installer/TPackageInfo.h"
#include "installer/TWizardChoices.h"
#include "installer/WizardRules.h"
#include "platform/GbkText.h"
#include "platform/MessageBox.h"

namespace {

const char kNextCaption[] = "下一步(&N) >>";
const char kInstallCaption[] = "安装(&I)";
const char kFinishCaption[] = "完成(&F)";
// The line breaks of the wizard's messages are stored as LF CR.
const char kBreak[] = "\n\r\n\r";

}  // namespace

TWizard::TWizard(TInstallContext& context) : BNextCaption(kNextCaption), Context(context) {
  // stat follows links, so a link to a folder also counts as an existing folder.
  FolderExists = [](const std::string& folder) {
    struct stat info {};
    return stat(GbkToUtf8(folder).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  };
}

bool TWizard::Message(const std::string& text, unsigned flags, const std::string& caption) {
  const int answer = Context.View.ShowMessage(text, flags, caption);
  // Only Yes or OK counts as consent; any other answer, such as No, gives false.
  return answer == mb::kIdYes || answer == mb::kIdOk;
}

void TWizard::ShowPage(TPage page) {
  CurrentPage = page;
  BNextVisible = true;
}

void TWizard::BNextClick() {
  if (CurrentPage == InstallFolder) {
    const std::string folder = InstallFolderOf(Context.Choices.InstallFolder);
    if (folder.empty()) {
      Message(kFolderMissingMessage, mb::kOk | mb::kIconWarning, "提示");
      return;
    }
    // Declining an existing folder keeps the wizard on this page without storing the normalized
    // folder.
    if (FolderExists(folder) &&
        !Message(std::string("文件夹：") + kBreak + folder + kBreak + "已经存在，您希望安装到此文件夹中吗？",
                 mb::kYesNo | mb::kIconQuestion, "提示 ")) {
      return;
    }
    // From here on every step uses this one value.
    Context.Choices.InstallFolder = folder;
  }
  // The summary is built as Server is left, so the Summary page shows the choices as they stand
  // then.
  if (CurrentPage == Server) Memo2 = SummaryText(Context.Choices);
  if (CurrentPage != Finish) {
    if (CurrentPage == TabSelSys && !HasSystemSelected(Context.Choices)) {
      Message(kNoSystemMessage, mb::kOk | mb::kIconWarning, "提示");
      return;
    }
    // Finish is never advanced past here, since the else branch handles it.
    ShowPage(static_cast<TPage>(CurrentPage + 1));
    BNextCaption = kNextCaption;
    BPreEnabled = true;
  } else {
    FinishedFlag = true;
    if (ChkRunIt && StartProgram) {
      // For example, a folder "/opt/kit" gives "/opt/kit/" followed by fAppExe.
      StartProgram(InstallFolderWithSlash(Context.Choices.InstallFolder) + Context.Package.fAppExe);
    }
    Closed = true;
    return;
  }
  switch (CurrentPage) {
    case Summary:
      BNextCaption = kInstallCaption;
      break;
    case Installing:
      // For example, Next on Summary opens Installing and runs the sequence. On completion, Next
      // is pressed again and the wizard moves to Finish.
      RunInstallSequenceOnPage();
      break;
    case Finish:
      Context.View.SetWizardVisible(true);
      BNextCaption = kFinishCaption;
      BPreVisible = false;
      BNextVisible = true;
      BCancelVisible = false;
      break;
    default:
      break;
  }
}

void TWizard::RunInstallSequenceOnPage() {
  BNextVisible = false;
  BPreVisible = false;
  BCancelEnabled = false;
  SequenceRunning = true;
  // Lets a window show the hidden buttons before the sequence blocks this thread.
  if (Changed) Changed();
  const TSequenceEnd end = RunInstallSequence(Context);
  SequenceRunning = false;
  // An error that ended the sequence leaves the wizard on this page, where
  // only a close request remains.
  if (end == TSequenceEnd::Completed) BNextClick();
}

void TWizard::BPreClick() {
  if (CurrentPage > Welcome) {
    ShowPage(static_cast<TPage>(CurrentPage - 1));
    BNextCaption = kNextCaption;
    BPreEnabled = true;
  }
  if (CurrentPage == Welcome) BPreEnabled = false;
}

bool TWizard::FormCloseQuery() {
  if (SequenceRunning) return false;
  if (FinishedFlag) return true;
  // Before Finish, the user's answer is both stored in Closed and returned.
  return Closed = Message("确定要退出安装程序吗？", mb::kYesNo | mb::kIconQuestion, "提示 ");
}

void TWizard::EnterPressesNext() {
  if (BNextVisible) BNextClick();
}

void TWizard::FormDestroy() {
  // An empty path means there is no working copy. Removal errors are ignored.
  if (Context.Package.DescriptionPath.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(GbkToUtf8(Context.Package.DescriptionPath), ignored);
}
