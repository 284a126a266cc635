/*
 * Tests for the install wizard that drive it only through its Next, Back and close handlers. The
 * fixture packs a small installer whose INI lists no files, and points the home, XDG and registry
 * locations into a temporary folder. It swaps folder checks and program launches for lambdas: the
 * first reads ExistingFolder, the second records into Started. Message boxes land in View.Boxes,
 * and View.Answers supplies their replies in order.
 */
#include "installer/TWizard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "installer/TInstallLog.h"
#include "installer/TPackageInfo.h"
#include "installer/TResourceStore.h"
#include "installer/TResourceWriter.h"
#include "installer/TWizardChoices.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TTempDir.h"
#include "TRecordingInstallView.h"

namespace {

namespace fs = std::filesystem;

// An installer whose package carries a description and no payload archive,
// so that the install sequence runs through quickly and leaves its log.
std::string PackedInstaller(const fs::path& folder) {
  const std::string stub = (folder / "stub").string();
  std::ofstream(stub) << "stub";
  TResourceWriter writer;
  // FileCount=0 lets the install sequence finish without extracting anything, so it still writes
  // install.dl.
  writer.AddBytes("CEND", "INI", "[InstallFiles]\r\nFileCount=0\r\n[BaseInfo]\r\nfAppName=餐饮管理系统\r\n");
  const std::string installer = (folder / "kitsetup").string();
  // The installer file is the stub's bytes with the added resources. TResourceStore then reads it
  // back as its package.
  writer.WriteInstaller(stub, installer);
  return installer;
}

// Links, autostart entries and the uninstall entry of the install go below
// folder, not into the account running the tests.
const fs::path& KeepInstallInside(const fs::path& folder) {
  // Setting the variables with overwrite 1 replaces any value the test runner inherited. Returning
  // folder lets this call sit inside the constructor's initializer list.
  setenv("HOME", folder.c_str(), 1);
  setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  setenv("XDG_DATA_DIRS", (folder / "data").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (folder / "config").c_str(), 1);
  unsetenv("SUDO_USER");
  setenv("KITSETUP_REGISTRY_ROOT", (folder / "registry").c_str(), 1);
  return folder;
}

class WizardTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, not list order. Folder must stay declared before Stub,
  // and Stub before Store, or these initializers read unconstructed members.
  WizardTest()
      : Stub(PackedInstaller(KeepInstallInside(Folder.Path()))),
        Store(Stub),
        Context{Store, Package, Choices, Log, View, Folder.Path().string() + "/", "", ""},
        Wizard(Context) {
    Package.fAppName = "餐饮管理系统";
    Package.fAppExe = "DINE.exe";
    Choices.InstallFolder = (Folder.Path() / "app").string();
    // Capturing this makes each lambda read ExistingFolder when called, so a test can flip it
    // between clicks.
    Wizard.FolderExists = [this](const std::string&) { return ExistingFolder; };
    Wizard.StartProgram = [this](const std::string& program) { Started.push_back(program); };
  }

  void NextTo(TWizard::TPage page) {
    // The loop is bounded by kPageCount because a page that refuses Next would otherwise spin
    // forever. The ASSERT then reports where it stopped.
    for (int i = 0; i < TWizard::kPageCount && Wizard.CurrentPage != page; ++i) Wizard.BNextClick();
    ASSERT_EQ(Wizard.CurrentPage, page);
  }

  TTempDir Folder;
  std::string Stub;
  TResourceStore Store;
  TPackageInfo Package;
  TWizardChoices Choices;
  TInstallLog Log;
  TRecordingInstallView View;
  TInstallContext Context;
  TWizard Wizard;
  bool ExistingFolder = false;
  std::vector<std::string> Started;
};

}  // namespace

TEST_F(WizardTest, FolderPageChecksItsFolder) {
  NextTo(TWizard::InstallFolder);
  EXPECT_TRUE(Wizard.BPreEnabled);

  // A folder of spaces only is refused with one box and the page stays put.
  Choices.InstallFolder = "   ";
  Wizard.BNextClick();
  ASSERT_EQ(View.Boxes.size(), 1u);
  EXPECT_EQ(View.Boxes[0].Text, "您必须输入完整的路径名称及驱动器;\n\r\n\r例如: C:\\APP");
  EXPECT_EQ(View.Boxes[0].Caption, "提示");
  EXPECT_EQ(Wizard.CurrentPage, TWizard::InstallFolder);

  Choices.InstallFolder = " /opt/hq ";
  ExistingFolder = true;
  // The first No keeps the folder page. The second click's Yes lets it move on to Edition.
  View.Answers = {mb::kIdNo, mb::kIdYes};
  Wizard.BNextClick();
  // The question already shows the trimmed folder, so trimming happens before the existence check.
  EXPECT_EQ(View.Boxes[1].Text, "文件夹：\n\r\n\r/opt/hq\n\r\n\r已经存在，您希望安装到此文件夹中吗？");
  EXPECT_EQ(View.Boxes[1].Caption, "提示 ");
  EXPECT_EQ(Wizard.CurrentPage, TWizard::InstallFolder);
  Wizard.BNextClick();
  EXPECT_EQ(Wizard.CurrentPage, TWizard::Edition);
  // Every later step uses the one trimmed folder.
  EXPECT_EQ(Choices.InstallFolder, "/opt/hq");
}

TEST_F(WizardTest, ComponentsNeedASystemAndTheSummaryFollowsTheChoices) {
  // With no system checkbox ticked, Next on this page is refused.
  NextTo(TWizard::TabSelSys);
  Wizard.BNextClick();
  ASSERT_EQ(View.Boxes.size(), 1u);
  EXPECT_EQ(View.Boxes[0].Text, "没有选择任何系统，无法安装。");
  EXPECT_EQ(Wizard.CurrentPage, TWizard::TabSelSys);

  Choices.CkInsPOS.Checked = true;
  NextTo(TWizard::Summary);
  EXPECT_EQ(Wizard.BNextCaption, "安装(&I)");
  EXPECT_NE(Wizard.Memo2.find("        前台收银系统"), std::string::npos);

  // Back resets the caption; Next on the server page rebuilds the summary.
  Wizard.BPreClick();
  EXPECT_EQ(Wizard.CurrentPage, TWizard::Server);
  EXPECT_EQ(Wizard.BNextCaption, "下一步(&N) >>");
  Choices.CkInsSC.Checked = true;
  Wizard.BNextClick();
  EXPECT_NE(Wizard.Memo2.find("        后台管理系统"), std::string::npos);
  // Five Backs from Summary reach Welcome, where Back is disabled.
  for (int i = 0; i < 5; ++i) Wizard.BPreClick();
  EXPECT_EQ(Wizard.CurrentPage, TWizard::Welcome);
  EXPECT_FALSE(Wizard.BPreEnabled);
}

TEST_F(WizardTest, InstallRunsOnTheInstallingPageAndFinishes) {
  Choices.CkInsSC.Checked = true;
  NextTo(TWizard::Summary);
  // This click runs the whole install at once and moves straight past Installing to Finish.
  Wizard.BNextClick();  // "安装(&I)"
  EXPECT_EQ(Wizard.CurrentPage, TWizard::Finish);
  EXPECT_EQ(Wizard.BNextCaption, "完成(&F)");
  EXPECT_FALSE(Wizard.BPreVisible);
  EXPECT_FALSE(Wizard.BCancelVisible);
  EXPECT_TRUE(fs::exists(fs::path(Choices.InstallFolder) / "install.dl"));

  // Ticking ChkRunIt makes Finish start the installed program, built from InstallFolder and
  // fAppExe.
  Wizard.ChkRunIt = true;
  Wizard.BNextClick();
  EXPECT_TRUE(Wizard.Closed);
  EXPECT_TRUE(Wizard.FinishedFlag);
  EXPECT_EQ(Started, std::vector<std::string>{Choices.InstallFolder + "/DINE.exe"});
  EXPECT_TRUE(Wizard.FormCloseQuery());  // no question after Finish
  EXPECT_TRUE(View.Boxes.empty());
}

// install.dl that cannot be written: the error escapes the sequence, shown
// in Chinese with the file's name; the wizard stays on its installing page
// with only a close request left, never claiming success.
TEST_F(WizardTest, UnwritableInstallLogKeepsTheInstallingPage) {
  Choices.CkInsSC.Checked = true;
  // A folder named install.dl, with an entry inside it, blocks writing the log file at that path.
  fs::create_directories(fs::path(Choices.InstallFolder) / "install.dl" / "in-the-way");
  NextTo(TWizard::Summary);
  Wizard.BNextClick();  // "安装(&I)"

  EXPECT_EQ(Wizard.CurrentPage, TWizard::Installing);
  EXPECT_FALSE(Wizard.BNextVisible);
  EXPECT_FALSE(Wizard.BCancelEnabled);
  ASSERT_EQ(View.Boxes.size(), 1u);
  EXPECT_EQ(View.Boxes[0].Text, "无法写入安装记录文件 " + Choices.InstallFolder + "/install.dl，安装未完成。");
  EXPECT_EQ(View.Boxes[0].Caption, "安装程序");
  EXPECT_TRUE(Context.Failed);
}

TEST_F(WizardTest, CloseAsksBeforeFinish) {
  View.Answers = {mb::kIdNo, mb::kIdYes};
  // The first close request gets No and is refused. The second gets Yes and is allowed, each after
  // the same question.
  EXPECT_FALSE(Wizard.FormCloseQuery());
  EXPECT_TRUE(Wizard.FormCloseQuery());
  ASSERT_EQ(View.Boxes.size(), 2u);
  EXPECT_EQ(View.Boxes[0].Text, "确定要退出安装程序吗？");
  EXPECT_EQ(View.Boxes[0].Caption, "提示 ");
  EXPECT_TRUE(Started.empty());
}
