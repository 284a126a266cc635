#include "installer/TUninstaller.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "installer/CopyInstallFiles.h"
#include "installer/InstallSequence.h"
#include "installer/PackageDescription.h"
#include "installer/TInstallContext.h"
#include "installer/TInstallLog.h"
#include "installer/TPackageInfo.h"
#include "installer/TRegistryStore.h"
#include "installer/TResourceStore.h"
#include "installer/TResourceWriter.h"
#include "installer/TShellFolders.h"
#include "installer/TWizardChoices.h"
#include "platform/GbkText.h"
#include "tests/common/TTempDir.h"
#include "TRecordingInstallView.h"
#include "ZipTestArchives.h"

namespace fs = std::filesystem;
using namespace ziptest;

namespace {

const char kUninstallKey[] = "SOFTWARE\\microsoft\\windows\\currentversion\\uninstall\\";

// Every file and folder below root: files with their bytes, folders as
// "<folder>", links as "<link>".
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> items;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(item.path(), root).string();
    if (item.is_symlink()) items[name] = "<link>";
    else if (item.is_directory()) items[name] = "<folder>";
    else items[name] = ReadFile(item.path());
  }
  return items;
}

std::set<std::string> KeptAs(const TUninstaller::TResult& result, TUninstaller::TKeepReason reason) {
  std::set<std::string> paths;
  for (const auto& kept : result.Kept)
    if (kept.Reason == reason) paths.insert(kept.Path);
  return paths;
}

// A scratch machine below a temporary folder: the account's home with its
// desktop, menu and autostart folders, the machine-wide folders, the
// registry, Windows' folders and the temporary folder; the install folder
// has a GBK name ("程序" compiles to GBK, the disk has UTF-8).
class UninstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = Temp.Path().string();
    Home = Root + "/home";
    AppDir = Root + "/程序/app";
    TmpDir = Root + "/tmp/";
    for (const char* folder : {"/Desktop", "/.local/share/applications", "/.config/autostart"})
      fs::create_directories(Home + folder);
    for (const char* folder : {"/registry", "/windows", "/system", "/tmp"}) fs::create_directories(Root + folder);
    setenv("HOME", Home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    setenv("XDG_DATA_DIRS", (Home + "/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (Home + "/.config").c_str(), 1);
    unsetenv("SUDO_USER");
    setenv("KITSETUP_REGISTRY_ROOT", (Root + "/registry").c_str(), 1);
  }

  // Packs a DINE package (back office, POS and the database resource),
  // reads its description as start-up does and runs the install sequence
  // with back office, POS and auto-run ticked.
  void Install() {
    const fs::path src = Temp.Path() / "src";
    WriteFile(src / "sc/DINE.exe", "back office");
    WriteFile(src / "sc/DINE.ini", "[DBINFO]\r\n");
    WriteFile(src / "sc/UnInstall.exe", "windows uninstaller");
    WriteFile(src / "sc/bin/report.dll", "report v1");
    WriteFile(src / "sc/data/deep/x.dat", "x");
    InfoZip(src / "sc", Temp.Path() / "C0.zip", {"."}, kPayloadPassword);
    WriteFile(src / "pos/DINEPOS.exe", "pos");
    WriteFile(src / "pos/DINEPOS.ini", "[ConnInfo]\r\n");
    InfoZip(src / "pos", Temp.Path() / "C1.zip", {"."}, kPayloadPassword);
    const std::string cend =
        "[BaseInfo]\r\nfAppName=餐饮管理系统\r\nfAppSimpleName=餐饮\r\nfAppExe=DINE.exe\r\nfAppExe1=DINEPOS.exe\r\n"
        "fAppType=DINE\r\n[InstallFiles]\r\nFileCount=2\r\nfTotalFiles=8\r\n[FileType]\r\nC0=SCData\r\n"
        "C1=POSData\r\n[FileDest]\r\nC0=ApplicationDir\r\nC1=ApplicationDir\r\n";
    TResourceWriter writer;
    writer.AddBytes("CEND", "INI", cend);
    writer.AddFile("C0", "C0", (Temp.Path() / "C0.zip").string());
    writer.AddFile("C1", "C1", (Temp.Path() / "C1.zip").string());
    writer.AddBytes("uidefdb", kRcData, "database");
    WriteFile(Temp.Path() / "stub", "kitsetup program bytes");
    writer.WriteInstaller((Temp.Path() / "stub").string(), (Temp.Path() / "kitsetup").string());
    fs::remove_all(src);
    for (const char* archive : {"C0.zip", "C1.zip", "stub"}) fs::remove(Temp.Path() / archive);

    Store = std::make_unique<TResourceStore>((Temp.Path() / "kitsetup").string());
    Package = LoadPackageDescription(*Store, TmpDir, View);
    Choices.InstallFolder = AppDir;
    Choices.CkInsSC.Checked = true;
    Choices.CkInsPOS.Checked = true;
    Choices.ChkAutoRun.Checked = true;
    Before = Snapshot(Temp.Path());
    TInstallContext ctx{*Store, Package, Choices, Log, View, TmpDir, Root + "/windows", Root + "/system", false};
    ASSERT_EQ(RunInstallSequence(ctx), TSequenceEnd::Completed);
    ASSERT_FALSE(ctx.Failed) << (View.Failures.empty() ? "" : View.Failures[0]);
  }

  TUninstaller::TResult Uninstall() {
    const TShellFolders folders;
    TRegistryStore registry;
    TUninstaller uninstaller(AppDir, folders, registry);
    Name = uninstaller.AppName();
    return uninstaller.Run();
  }

  std::string App(const std::string& name) const { return AppDir + "/" + name; }
  bool Exists(const std::string& gbkPath) const { return fs::exists(fs::symlink_status(GbkToUtf8(gbkPath))); }
  // The snapshot path of a file below the temporary folder.
  std::string Relative(const std::string& gbkPath) const {
    return fs::relative(GbkToUtf8(gbkPath), Temp.Path()).string();
  }
  bool HasUninstallEntry() const {
    std::string value;
    return TRegistryStore().ReadString(TRegistryStore::HKEY_LOCAL_MACHINE, kUninstallKey + Package.fAppName,
                                       "UnInstallString", value);
  }

  TTempDir Temp;
  std::string Root, Home, AppDir, TmpDir, Name;
  std::unique_ptr<TResourceStore> Store;
  TPackageInfo Package;
  TWizardChoices Choices;
  TInstallLog Log;
  TRecordingInstallView View;
  std::map<std::string, std::string> Before;
};

}  // namespace

// Everything the install made goes, links, auto-start link, Internet
// shortcuts, the uninstall entry and the emptied folders included; only the
// settings file and the database stay, and the report names them.
TEST_F(UninstallerTest, InstallThenUninstallLeavesTheMachineAsBefore) {
  ASSERT_NO_FATAL_FAILURE(Install());
  ASSERT_TRUE(Exists(Home + "/Desktop/餐饮后台.desktop"));
  ASSERT_TRUE(Exists(Home + "/.config/autostart/餐饮管理系统.desktop"));
  ASSERT_TRUE(Exists(Home + "/.local/share/applications/餐饮管理系统/rozizoz.url"));
  ASSERT_TRUE(HasUninstallEntry());

  const TUninstaller::TResult result = Uninstall();
  EXPECT_EQ(result.End, TUninstaller::Removed);
  EXPECT_EQ(result.ExitCode(), 0);
  EXPECT_EQ(Name, "餐饮管理系统");
  EXPECT_EQ(KeptAs(result, TUninstaller::krSettings), std::set<std::string>{App("DINEPOS.ini")});
  EXPECT_EQ(KeptAs(result, TUninstaller::krDatabase), std::set<std::string>{App("PosUiDef.db")});
  EXPECT_EQ(result.Kept.size(), 2u);
  EXPECT_FALSE(HasUninstallEntry());

  std::map<std::string, std::string> expected = Before;
  expected[Relative(Root + "/程序")] = "<folder>";
  expected[Relative(AppDir)] = "<folder>";
  expected[Relative(App("DINEPOS.ini"))] = ReadFile(GbkToUtf8(App("DINEPOS.ini")));
  expected[Relative(App("PosUiDef.db"))] = "database";
  EXPECT_EQ(Snapshot(Temp.Path()), expected);

  const std::string report = UninstallReport(AppDir, Name, result);
  EXPECT_NE(report.find("餐饮管理系统 已卸载。"), std::string::npos) << GbkToUtf8(report);
  EXPECT_NE(report.find(App("DINEPOS.ini") + "（设置文件）"), std::string::npos) << GbkToUtf8(report);
  EXPECT_NE(report.find(App("PosUiDef.db") + "（数据库文件）"), std::string::npos) << GbkToUtf8(report);
}

// What the user changed or added stays where it is and is listed: a
// program file changed in place with its size kept (only the CRC tells), a
// link the user edited, a file of the user's own; the folders holding them
// stay, the others go. A second uninstall finds nothing to remove.
TEST_F(UninstallerTest, ChangedAndUserFilesAreKeptAndASecondRunHasNothingToRemove) {
  ASSERT_NO_FATAL_FAILURE(Install());
  WriteFile(GbkToUtf8(App("bin/report.dll")), "report v2");
  WriteFile(GbkToUtf8(App("data/notes.txt")), "the user's notes");
  // A killed run's temporary file goes; a user's file of a similar name
  // stays.
  WriteFile(GbkToUtf8(App("bin/.kitsetup-AbC123")), "part of a program");
  WriteFile(GbkToUtf8(App("bin/.x.kitsetup-notes")), "the user's");
  const std::string link = Home + "/Desktop/餐饮前台.desktop";
  WriteFile(GbkToUtf8(link), ReadFile(GbkToUtf8(link)) + "NoDisplay=true\n");

  const TUninstaller::TResult result = Uninstall();
  EXPECT_EQ(result.End, TUninstaller::Removed);
  EXPECT_EQ(KeptAs(result, TUninstaller::krChanged), (std::set<std::string>{App("bin/report.dll"), link}));
  EXPECT_EQ(KeptAs(result, TUninstaller::krNotInLog),
            (std::set<std::string>{App("data/notes.txt"), App("bin/.x.kitsetup-notes")}));
  EXPECT_FALSE(Exists(App("bin/.kitsetup-AbC123")));
  EXPECT_EQ(ReadFile(GbkToUtf8(App("bin/report.dll"))), "report v2");
  EXPECT_EQ(ReadFile(GbkToUtf8(App("data/notes.txt"))), "the user's notes");
  EXPECT_TRUE(Exists(link));
  EXPECT_FALSE(Exists(App("data/deep")));
  EXPECT_FALSE(Exists(App("DINE.exe")));
  EXPECT_FALSE(Exists(App(kInstallLogName)));
  EXPECT_FALSE(Exists(App(kInstallSumsName)));
  const std::string report = UninstallReport(AppDir, Name, result);
  EXPECT_NE(report.find(App("bin/report.dll") + "（安装后已改动）"), std::string::npos) << GbkToUtf8(report);
  EXPECT_NE(report.find(App("data/notes.txt") + "（不是安装的文件）"), std::string::npos) << GbkToUtf8(report);

  const TUninstaller::TResult again = Uninstall();
  EXPECT_EQ(again.End, TUninstaller::NothingToRemove);
  EXPECT_EQ(again.ExitCode(), 3);
  EXPECT_TRUE(again.RemovedFiles.empty());
  EXPECT_EQ(UninstallReport(AppDir, "", again), AppDir + " 中没有安装记录 install.dl，没有可卸载的内容。");
  EXPECT_EQ(ReadFile(GbkToUtf8(App("data/notes.txt"))), "the user's notes");
}

// A hand-made log whose sums claim each file as installed: whatever lies
// outside the install folder (directly, through "..", through a folder
// that links out, or in a shell folder but not a link) is refused and
// listed, never deleted; a file that was there before the install stays;
// the one plain file of the install goes.
TEST_F(UninstallerTest, LogLinesOutsideTheFolderAreRefused) {
  const std::string outside = Root + "/outside";
  fs::create_directories(GbkToUtf8(AppDir));
  fs::create_directory_symlink(outside, GbkToUtf8(App("linked")));
  const struct {
    std::string Path;
    char Flag;
    TUninstaller::TKeepReason Reason;
  } cases[] = {
      {outside + "/important.conf", 'N', TUninstaller::krOutsideInstall},
      {AppDir + "/../../outside/dotdot.conf", 'N', TUninstaller::krOutsideInstall},
      {App("linked/through-link.conf"), 'N', TUninstaller::krOutsideInstall},
      {Home + "/Desktop/notes.txt", 'N', TUninstaller::krOutsideInstall},
      {App("shared.dll"), 'Y', TUninstaller::krExistedBefore},
  };
  TInstallLog log;
  for (const auto& c : cases) {
    const fs::path disk = fs::path(GbkToUtf8(c.Path)).lexically_normal();
    WriteFile(disk, "precious");
    log.Add(c.Path, c.Flag == 'Y');
  }
  WriteFile(GbkToUtf8(App("installed.txt")), "installed");
  log.Add(App("installed.txt"), false);
  log.Add(App(kInstallLogName), false);
  // A recorded folder that no install makes stays, empty as it is.
  const std::string emptyOutside = Root + "/empty-outside";
  fs::create_directories(GbkToUtf8(emptyOutside));
  log.AddCreatedFolder(emptyOutside);
  ASSERT_TRUE(log.SaveToFile(App(kInstallLogName)));

  const TUninstaller::TResult result = Uninstall();
  EXPECT_EQ(result.End, TUninstaller::Removed);
  for (const auto& c : cases) {
    SCOPED_TRACE(GbkToUtf8(c.Path));
    EXPECT_EQ(ReadFile(fs::path(GbkToUtf8(c.Path)).lexically_normal()), "precious");
    EXPECT_EQ(KeptAs(result, c.Reason).count(c.Path), 1u);
  }
  EXPECT_FALSE(Exists(App("installed.txt")));
  EXPECT_TRUE(Exists(emptyOutside));
  EXPECT_EQ(result.RemovedFiles, (std::vector<std::string>{App("installed.txt"), App(kInstallLogName)}));
}

// A name with line breaks adds lines to "install.dl"; such a line names no
// file the install wrote (the sums are kept by number and path), so neither
// a file outside the folder nor a user's file inside it is deleted.
TEST_F(UninstallerTest, LinesAddedByALineBreakInANameDeleteNothing) {
  fs::create_directories(GbkToUtf8(AppDir));
  const std::string outside = Root + "/important.conf";
  WriteFile(GbkToUtf8(outside), "precious");
  WriteFile(GbkToUtf8(App("mine.txt")), "the user's");
  TInstallLog log;
  WriteFile(GbkToUtf8(App("readme")), "readme");
  log.Add(App("readme"), false);
  log.Add(App("x\r\nFile0=" + outside + "N\r\nFile1=" + App("mine.txt") + "N\r\ny"), false);
  log.Add(App(kInstallLogName), false);
  ASSERT_TRUE(log.SaveToFile(App(kInstallLogName)));

  const TUninstaller::TResult result = Uninstall();
  EXPECT_EQ(ReadFile(GbkToUtf8(outside)), "precious");
  EXPECT_EQ(ReadFile(GbkToUtf8(App("mine.txt"))), "the user's");
  EXPECT_EQ(KeptAs(result, TUninstaller::krOutsideInstall), std::set<std::string>{outside});
  EXPECT_EQ(KeptAs(result, TUninstaller::krChanged), std::set<std::string>{App("mine.txt")});
  EXPECT_FALSE(Exists(App("readme")));
}

// The designed lines stay exactly as they were; the sums beside them are
// read back for the same number and path only.
TEST(InstallLogSumsTest, SumsAreSavedBesideTheDesignedLines) {
  TTempDir temp;
  const std::string folder = temp.Path().string();
  WriteFile(temp.Path() / "a.txt", "123456789");
  TInstallLog log;
  log.Add(folder + "/a.txt", false);
  log.Add(folder + "/missing.txt", true);
  log.Add(folder + "/install.dl", false);
  ASSERT_TRUE(log.SaveToFile(folder + "/install.dl"));

  EXPECT_EQ(ReadFile(temp.Path() / "install.dl"),
            "File0=" + folder + "/a.txtN\r\nFile1=" + folder + "/missing.txtY\r\nFile2=" + folder + "/install.dlN\r\n");
  const std::string sums = ReadFile(temp.Path() / "install.sums");
  // CRC-32 of "123456789" is the check value CBF43926.
  EXPECT_EQ(sums.substr(0, sums.find("\r\n")), "File0=9,CBF43926," + folder + "/a.txt");

  const std::vector<TLoggedFile> files = TInstallLog::ReadSavedLog(folder + "/install.dl");
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].Path, folder + "/a.txt");
  ASSERT_TRUE(files[0].Sum.has_value());
  EXPECT_EQ(*files[0].Sum, (TFileSum{9, 0xCBF43926u}));
  EXPECT_TRUE(files[1].ExistedOutsideInstallFolder);
  EXPECT_FALSE(files[1].Sum.has_value());
  EXPECT_EQ(files[2].Sum, TInstallLog::SumOf(folder + "/install.dl"));
}

// The uninstall entry of the package name goes only when it runs this
// folder's uninstaller; one of an install elsewhere (a folder whose name
// merely starts with this one's included) stays and is listed.
TEST_F(UninstallerTest, AnUninstallEntryOfAnotherFolderStays) {
  const std::string key = std::string(kUninstallKey) + "餐饮管理系统";
  for (const std::string& other : {Root + "/elsewhere/UnInstall.exe", AppDir + "2/UnInstall.exe"}) {
    SCOPED_TRACE(GbkToUtf8(other));
    WriteFile(GbkToUtf8(App("Install.in")), "[BaseInfo]\r\nfAppName=餐饮管理系统\r\n");
    TInstallLog log;
    log.Add(App("Install.in"), false);
    log.Add(App(kInstallLogName), false);
    ASSERT_TRUE(log.SaveToFile(App(kInstallLogName)));
    ASSERT_TRUE(TRegistryStore().WriteString(TRegistryStore::HKEY_LOCAL_MACHINE, key, "UnInstallString", other));

    const TUninstaller::TResult result = Uninstall();
    EXPECT_EQ(result.End, TUninstaller::Removed);
    EXPECT_EQ(KeptAs(result, TUninstaller::krOtherInstall), std::set<std::string>{key});
    std::string value;
    EXPECT_TRUE(TRegistryStore().ReadString(TRegistryStore::HKEY_LOCAL_MACHINE, key, "UnInstallString", value));
    EXPECT_EQ(value, other);
    EXPECT_FALSE(Exists(AppDir));
  }
}
