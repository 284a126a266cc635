#include "installer/CopyInstallFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "installer/TInstallContext.h"
#include "installer/TInstallLog.h"
#include "installer/TInstallView.h"
#include "installer/TPackageInfo.h"
#include "installer/TResourceStore.h"
#include "installer/TResourceWriter.h"
#include "installer/TWizardChoices.h"
#include "platform/GbkText.h"
#include "platform/MessageBox.h"
#include "platform/TIniFile.h"
#include "tests/common/TTempDir.h"
#include "TRecordingInstallView.h"
#include "ZipTestArchives.h"

namespace fs = std::filesystem;
using namespace ziptest;

namespace {

using TRecordingView = TRecordingInstallView;

struct TArchiveRole {
  std::string Type;
  std::string Dest;
};

// An installer built by the packer's writer from real archives, and the
// records of one install run against it. Folders are GBK inside the
// program ("程序" compiles to GBK) and UTF-8 on disk.
class CopyInstallFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = Temp.Path().string();
    AppDir = Root + "/程序/DINEV3";
    SysDir = Root + "/system";
    WinDir = Root + "/windows";
    TmpDir = Root + "/tmp/";
    fs::create_directories(Disk(SysDir));
    fs::create_directories(Disk(WinDir));
    fs::create_directories(Disk(TmpDir));

    // The payloads: back office (Info-ZIP), POS (libzip), shared files
    // (Info-ZIP), all encrypted with the built-in password.
    fs::path src = Temp.Path() / "src";
    WriteFile(src / "sc/DINE.exe", "back office");
    WriteFile(src / "sc/update.dat.1", "update");
    WriteFile(src / "sc/reports/day.rpt", "report");
    InfoZip(src / "sc", Temp.Path() / "C0.zip", {"DINE.exe", "update.dat.1", "reports/day.rpt"}, kPayloadPassword);
    LibZip(Temp.Path() / "C1.zip",
           {{"DINEPOS.exe", "pos", true},
            {"DINEPOS.ini", "pos settings", true},
            {"Poskey.INI", "pos key", true},  // protected names match without regard to case
            {"PLAYPOS.ini", "play settings", true}},
           kPayloadPassword);
    WriteFile(src / "pub/pub.dll", "shared");
    WriteFile(src / "pub/new.dll", "new shared");
    InfoZip(src / "pub", Temp.Path() / "C2.zip", {"pub.dll", "new.dll"}, kPayloadPassword);
    Archives = {Temp.Path() / "C0.zip", Temp.Path() / "C1.zip", Temp.Path() / "C2.zip"};

    Package.fAppSimpleName = "新名";
    Package.fAppName = "新的名称";
    Package.fAppDirName = "新的名称V3";
    Package.fAppCompany = "新公司";
    Package.fAppWebsite = "www.example.com";
    Choices.InstallFolder = AppDir;
    Choices.CkInsSC.Checked = true;
    Choices.CkInsPOS.Checked = true;
  }

  static std::string Disk(const std::string& gbk) { return GbkToUtf8(gbk); }

  // The description as the packer carries it (GBK, CRLF), with one archive
  // per role given.
  std::string Description(const std::vector<TArchiveRole>& roles, int totalFiles) const {
    std::string text = "[BaseInfo]\r\nfAppName=旧名称\r\nfAppSimpleName=旧名\r\nfAppDirName=旧名称V3\r\n"
                       "fAppCompany=旧公司\r\nfAppWebsite=\r\nfAppExe=DINE.exe\r\nfAppType=DINE\r\n";
    text += "[InstallFiles]\r\nFileCount=" + std::to_string(roles.size()) + "\r\nfTotalFiles=" +
            std::to_string(totalFiles) + "\r\n[FileType]\r\n";
    for (size_t n = 0; n < roles.size(); ++n) text += "C" + std::to_string(n) + "=" + roles[n].Type + "\r\n";
    text += "[FileDest]\r\n";
    for (size_t n = 0; n < roles.size(); ++n) text += "C" + std::to_string(n) + "=" + roles[n].Dest + "\r\n";
    return text;
  }

  // Packs the archives (C0.. from Archives, in order) with the description
  // and opens the installer's resources, as start-up does.
  void Pack(const std::vector<TArchiveRole>& roles, int totalFiles, const std::string& uidefdb = "") {
    std::string cend = Description(roles, totalFiles);
    TResourceWriter writer;
    writer.AddBytes("CEND", "INI", cend);
    for (size_t n = 0; n < roles.size(); ++n) {
      std::string name = "C" + std::to_string(n);
      writer.AddFile(name, name, Archives.at(n).string());
    }
    if (!uidefdb.empty()) writer.AddBytes("uidefdb", kRcData, uidefdb);
    WriteFile(Temp.Path() / "stub", "kitsetup program bytes");
    writer.WriteInstaller((Temp.Path() / "stub").string(), (Temp.Path() / "kitsetup").string());
    Store = std::make_unique<TResourceStore>((Temp.Path() / "kitsetup").string());
    WriteFile(Disk(TmpDir + "cRc.in"), cend);
    Package.DescriptionPath = TmpDir + "cRc.in";
  }

  std::string Run() {
    View = TRecordingView();
    TInstallContext ctx{*Store, Package, Choices, Log, View, TmpDir, WinDir, SysDir, false};
    std::string folder = CopyInstallFiles(ctx);
    Failed = ctx.Failed;
    return folder;
  }

  std::vector<std::string> ExpectedLog(const std::vector<std::string>& pathsAndFlags) const {
    std::vector<std::string> lines;
    for (const auto& item : pathsAndFlags) lines.push_back("File" + std::to_string(lines.size()) + "=" + item);
    return lines;
  }

  std::string App(const std::string& name) const { return AppDir + "/" + name; }
  std::string Sys(const std::string& name) const { return SysDir + "/" + name; }
  std::string ReadApp(const std::string& name) const { return ReadFile(Disk(App(name))); }
  bool AppHas(const std::string& name) const { return fs::exists(Disk(App(name))); }

  TTempDir Temp;
  std::string Root, AppDir, SysDir, WinDir, TmpDir;
  std::vector<fs::path> Archives;
  std::unique_ptr<TResourceStore> Store;
  TPackageInfo Package;
  TWizardChoices Choices;
  TInstallLog Log;
  TRecordingView View;
  bool Failed = false;
};

const std::vector<TArchiveRole> kDinePackage = {
    {"SCData", "ApplicationDir"}, {"POSData", "ApplicationDir"}, {"PubData", "SystemDir"}};

// A full install, then a reinstall over it: the install log line by line
// (an existing file in SystemDir is "Y", one in the install folder "N"),
// status texts and progress, the work folder gone, "Install.in" with the
// package's names, the POS settings kept on reinstall and read-only
// programs replaced.
TEST_F(CopyInstallFilesTest, InstallThenReinstallOverIt) {
  Pack(kDinePackage, 9);
  WriteFile(Disk(Sys("pub.dll")), "older shared");

  EXPECT_EQ(Run(), SysDir + "/");

  EXPECT_FALSE(Failed);
  EXPECT_TRUE(View.Boxes.empty());
  std::vector<std::string> firstLog = ExpectedLog(
      {App("DINE.exe") + "N", App("update.dat.1") + "N", App("reports/day.rpt") + "N", App("DINEPOS.exe") + "N",
       App("DINEPOS.ini") + "N", App("Poskey.INI") + "N", App("PLAYPOS.ini") + "N", Sys("pub.dll") + "Y",
       Sys("new.dll") + "N", App("Install.in") + "N", App("install.dl") + "N"});
  EXPECT_EQ(Log.Lines(), firstLog);
  EXPECT_EQ(Log.InstallLogCounter(), 11);
  EXPECT_EQ(ReadApp("reports/day.rpt"), "report");
  EXPECT_EQ(ReadApp("DINEPOS.ini"), "pos settings");
  EXPECT_EQ(ReadFile(Disk(Sys("pub.dll"))), "shared");

  ASSERT_FALSE(View.Statuses.empty());
  EXPECT_EQ(View.Statuses.front(), "创建文件夹");
  EXPECT_EQ(std::count(View.Statuses.begin(), View.Statuses.end(), "正在抽取安装文件..."), 3);
  EXPECT_EQ(std::count(View.Statuses.begin(), View.Statuses.end(), "正在复制安装文件..."), 3);
  EXPECT_EQ(View.Maxima, (std::vector<int>{3, 9}));
  // Archives written (1..3), then the log counter per entry (1..9).
  std::vector<int> positions = {1, 2, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(View.Positions, positions);
  EXPECT_EQ(View.PathTexts.size(), 9u);
  EXPECT_EQ(*std::max_element(View.ItemPositions.begin(), View.ItemPositions.end()), 100);
  EXPECT_FALSE(fs::exists(Disk(TmpDir + "_wtsInstall")));

  TIniFile copy(App("Install.in"));
  EXPECT_EQ(copy.ReadString("BaseInfo", "fAppName", ""), "新的名称");
  EXPECT_EQ(copy.ReadString("BaseInfo", "fAppSimpleName", ""), "新名");
  EXPECT_EQ(copy.ReadString("BaseInfo", "fAppDirName", ""), "新的名称V3");
  EXPECT_EQ(copy.ReadString("BaseInfo", "fAppCompany", ""), "新公司");
  EXPECT_EQ(copy.ReadString("BaseInfo", "fAppWebsite", ""), "www.example.com");
  EXPECT_EQ(copy.ReadString("BaseInfo", "fAppExe", ""), "DINE.exe");
  EXPECT_EQ(copy.ReadString("InstallFiles", "FileCount", ""), "3");

  // Reinstall: the user's POS settings survive, the rest is replaced.
  WriteFile(Disk(App("DINEPOS.ini")), "my pos settings");
  WriteFile(Disk(App("Poskey.INI")), "my key");
  WriteFile(Disk(App("PLAYPOS.ini")), "my play settings");
  WriteFile(Disk(App("DINE.exe")), "old back office");
  chmod(Disk(App("DINE.exe")).c_str(), 0444);

  EXPECT_EQ(Run(), SysDir + "/");

  EXPECT_FALSE(Failed);
  EXPECT_EQ(ReadApp("DINEPOS.ini"), "my pos settings");
  EXPECT_EQ(ReadApp("Poskey.INI"), "my key");
  EXPECT_EQ(ReadApp("PLAYPOS.ini"), "play settings");
  EXPECT_EQ(ReadApp("DINE.exe"), "back office");
  // Existing files under the install folder are still "N", and the log starts afresh.
  std::vector<std::string> secondLog = firstLog;
  secondLog[7] = "File7=" + Sys("pub.dll") + "Y";
  secondLog[8] = "File8=" + Sys("new.dll") + "Y";
  EXPECT_EQ(Log.Lines(), secondLog);
  EXPECT_EQ(View.Statuses.front(), "正在抽取安装文件...");  // the folder exists now
}

// The components decide what each archive gives: back office unticked
// leaves only "update.dat.*" of the SCData archive, POS unticked skips the
// POSData archive although it was written to the work folder.
TEST_F(CopyInstallFilesTest, ComponentsSelectArchivesAndEntries) {
  struct {
    bool BackOffice;
    bool Pos;
    std::vector<std::string> Present;
    std::vector<std::string> Absent;
    size_t LogLines;  // with the two shared files, "Install.in" and "install.dl"
  } cases[] = {
      {false, true, {"update.dat.1", "DINEPOS.exe", "DINEPOS.ini"}, {"DINE.exe", "reports/day.rpt"}, 9},
      {true, false, {"DINE.exe", "update.dat.1", "reports/day.rpt"}, {"DINEPOS.exe", "DINEPOS.ini"}, 7},
      {false, false, {"update.dat.1"}, {"DINE.exe", "reports/day.rpt", "DINEPOS.exe"}, 5},
  };
  Pack(kDinePackage, 9);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("back office ") + (c.BackOffice ? "on" : "off") + ", POS " + (c.Pos ? "on" : "off"));
    fs::remove_all(Disk(Root + "/程序"));
    Choices.CkInsSC.Checked = c.BackOffice;
    Choices.CkInsPOS.Checked = c.Pos;

    EXPECT_EQ(Run(), SysDir + "/");

    EXPECT_FALSE(Failed);
    for (const auto& name : c.Present) EXPECT_TRUE(AppHas(name)) << name;
    for (const auto& name : c.Absent) EXPECT_FALSE(AppHas(name)) << name;
    EXPECT_EQ(Log.Lines().size(), c.LogLines);
    EXPECT_TRUE(fs::exists(Disk(Sys("new.dll"))));
  }
}

TEST_F(CopyInstallFilesTest, NoArchivesStillStoresTheDescription) {
  Pack({}, 0);

  EXPECT_EQ(Run(), "");

  EXPECT_FALSE(Failed);
  EXPECT_EQ(Log.Lines(), ExpectedLog({App("Install.in") + "N", App("install.dl") + "N"}));
  EXPECT_TRUE(AppHas("Install.in"));
  EXPECT_EQ(View.Maxima, (std::vector<int>{0, 0}));
  EXPECT_EQ(std::count(View.Statuses.begin(), View.Statuses.end(), "正在复制安装文件..."), 0);
}

// A destination that is not one of the three macros (compared with case)
// has no folder: the package is refused before anything is written.
TEST_F(CopyInstallFilesTest, UnknownDestinationRejectsThePackageBeforeWriting) {
  for (const char* dest : {"ProgramDir", "applicationdir", ""}) {
    SCOPED_TRACE(dest);
    Pack({{"SCData", "ApplicationDir"}, {"POSData", dest}}, 7);
    try {
      Run();
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      std::string message = error.what();
      EXPECT_NE(message.find("C1"), std::string::npos) << message;
      EXPECT_NE(message.find("[FileDest]"), std::string::npos) << message;
    }
    EXPECT_FALSE(fs::exists(Disk(AppDir)));
    EXPECT_FALSE(fs::exists(Disk(TmpDir + "_wtsInstall")));
    EXPECT_TRUE(Log.Lines().empty());
  }
}

// A target that cannot be replaced ends the loop with the designed box; the
// remaining archives are not extracted, but the description copy, the log
// lines and the database file still come, and the run is marked failed.
TEST_F(CopyInstallFilesTest, FailingArchiveEndsTheLoopAndTheStepGoesOn) {
  Pack(kDinePackage, 9, "database bytes");
  fs::create_directories(Disk(App("update.dat.1/in-use")));

  EXPECT_EQ(Run(), AppDir + "/");

  EXPECT_TRUE(Failed);
  ASSERT_EQ(View.Boxes.size(), 1u);
  EXPECT_EQ(View.Boxes[0].Text, "所要安装的程序正在运行中,请退出后再安装！");
  EXPECT_EQ(View.Boxes[0].Flags, mb::kOk);
  EXPECT_EQ(View.Boxes[0].Caption, "安装程序");
  EXPECT_EQ(ReadApp("DINE.exe"), "back office");
  EXPECT_FALSE(AppHas("DINEPOS.exe"));
  EXPECT_FALSE(fs::exists(Disk(Sys("pub.dll"))));
  EXPECT_EQ(Log.Lines(), ExpectedLog({App("DINE.exe") + "N", App("update.dat.1") + "N", App("Install.in") + "N",
                                      App("install.dl") + "N", App("PosUiDef.db") + "N"}));
  EXPECT_EQ(ReadApp("PosUiDef.db"), "database bytes");
  EXPECT_FALSE(fs::exists(Disk(TmpDir + "_wtsInstall")));
}

// Unsafe entry names are named in a message and never written; entries the
// password does not open pass without a message. Both fail the run while
// the other entries and archives go on.
TEST_F(CopyInstallFilesTest, UnsafeAndUndecryptableEntriesFailTheRunButNotTheStep) {
  LibZip(Temp.Path() / "C0.zip", {{"../escape.txt", "evil", true}, {"DINE.exe", "back office", true}}, kPayloadPassword);
  LibZip(Temp.Path() / "C1.zip", {{"DINEPOS.exe", "pos", true}}, "not the password");
  Pack({{"SCData", "ApplicationDir"}, {"POSData", "ApplicationDir"}, {"PubData", "SystemDir"}}, 5);

  EXPECT_EQ(Run(), SysDir + "/");

  EXPECT_TRUE(Failed);
  ASSERT_EQ(View.Boxes.size(), 1u);
  EXPECT_NE(View.Boxes[0].Text.find("../escape.txt"), std::string::npos) << GbkToUtf8(View.Boxes[0].Text);
  EXPECT_FALSE(fs::exists(Disk(Root + "/程序/escape.txt")));
  EXPECT_EQ(ReadApp("DINE.exe"), "back office");
  EXPECT_FALSE(AppHas("DINEPOS.exe"));
  EXPECT_TRUE(fs::exists(Disk(Sys("new.dll"))));
  EXPECT_EQ(Log.Lines(), ExpectedLog({App("DINE.exe") + "N", App("DINEPOS.exe") + "N", Sys("pub.dll") + "N",
                                      Sys("new.dll") + "N", App("Install.in") + "N", App("install.dl") + "N"}));
  // The entry the password does not open gets no box, but it is named.
  ASSERT_EQ(View.Failures.size(), 1u);
  EXPECT_NE(View.Failures[0].find("DINEPOS.exe"), std::string::npos) << GbkToUtf8(View.Failures[0]);
}

// An entry name with line breaks is an unsafe name: named in the warning on
// one line, never written, and no line of its own reaches the install log
// (whose lines an uninstaller deletes).
TEST_F(CopyInstallFilesTest, EntryNameWithLineBreaksAddsNoLogLine) {
  LibZip(Temp.Path() / "C0.zip",
         {{"readme\r\nFile0=/etc/important.conf\r\nx.txt", "evil", true}, {"DINE.exe", "back office", true}},
         kPayloadPassword);
  Pack({{"SCData", "ApplicationDir"}}, 2);

  EXPECT_EQ(Run(), AppDir + "/");

  EXPECT_TRUE(Failed);
  ASSERT_EQ(View.Boxes.size(), 1u);
  EXPECT_EQ(View.Boxes[0].Flags, mb::kOk | mb::kIconWarning);
  EXPECT_NE(View.Boxes[0].Text.find("readme\\x0D\\x0AFile0=/etc/important.conf\\x0D\\x0Ax.txt"), std::string::npos)
      << GbkToUtf8(View.Boxes[0].Text);
  EXPECT_EQ(Log.Lines(), ExpectedLog({App("DINE.exe") + "N", App("Install.in") + "N", App("install.dl") + "N"}));
  std::vector<std::string> installed;
  for (const auto& item : fs::directory_iterator(Disk(AppDir))) installed.push_back(item.path().filename().string());
  std::sort(installed.begin(), installed.end());
  EXPECT_EQ(installed, (std::vector<std::string>{"DINE.exe", "Install.in"}));
}

// A killed install leaves temporary files beside the files it was writing.
// Running the installer again removes them in every folder it writes, and
// leaves the user's files of like names, and such files in folders it does
// not write, alone.
TEST_F(CopyInstallFilesTest, RerunRemovesTheTemporaryFilesOfAKilledInstall) {
  Pack(kDinePackage, 9);
  const std::string leftovers[] = {App(".DINE.exe.kitsetup-AbC123"), App("reports/.day.rpt.kitsetup-x1Y2z3"),
                                   Sys(".pub.dll.kitsetup-Q9w8E7"), App(".kitsetup-000aaa")};
  const std::string kept[] = {App(".x.kitsetup-notes"), App("DINE.exe.kitsetup-AbC123"), App("docs/.x.kitsetup-AbC123"),
                              WinDir + "/.x.kitsetup-AbC123", Root + "/.x.kitsetup-AbC123"};
  for (const auto& path : leftovers) WriteFile(Disk(path), "part of a file");
  for (const auto& path : kept) WriteFile(Disk(path), "the user's");

  EXPECT_EQ(Run(), SysDir + "/");

  EXPECT_FALSE(Failed);
  for (const auto& path : leftovers) EXPECT_FALSE(fs::exists(Disk(path))) << Disk(path);
  for (const auto& path : kept) EXPECT_EQ(ReadFile(Disk(path)), "the user's") << Disk(path);
  EXPECT_EQ(ReadApp("DINE.exe"), "back office");
  EXPECT_EQ(ReadApp("reports/day.rpt"), "report");
}

// A payload archive smaller than one write chunk, or one that is no
// archive at all, fails in the extraction loop with the designed message:
// the remaining archives are skipped, the rest of the step still runs, and
// the cause is named.
TEST_F(CopyInstallFilesTest, SmallOrDamagedArchiveFailsInTheExtractionLoop) {
  for (size_t size : {0, 1, 20, 49, 50}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    fs::remove_all(Disk(Root + "/程序"));
    Log.Clear();
    WriteFile(Temp.Path() / "small.zip", std::string(size, 'P'));
    Archives = {Temp.Path() / "small.zip", Temp.Path() / "C2.zip"};
    Pack({{"SCData", "ApplicationDir"}, {"PubData", "ApplicationDir"}}, 2);

    EXPECT_EQ(Run(), AppDir + "/");

    EXPECT_TRUE(Failed);
    ASSERT_EQ(View.Boxes.size(), 1u);
    EXPECT_EQ(View.Boxes[0].Text, "所要安装的程序正在运行中,请退出后再安装！");
    ASSERT_EQ(View.Failures.size(), 1u);
    EXPECT_NE(View.Failures[0].find("C0.DLL"), std::string::npos) << GbkToUtf8(View.Failures[0]);
    EXPECT_FALSE(AppHas("pub.dll"));
    EXPECT_EQ(Log.Lines(), ExpectedLog({App("Install.in") + "N", App("install.dl") + "N"}));
    EXPECT_TRUE(AppHas("Install.in"));
    EXPECT_FALSE(fs::exists(Disk(TmpDir + "_wtsInstall")));
  }
}

// An archive that cannot be written to the work folder (here a missing
// resource) ends the step with an error, after the overall bar has been
// given its entry maximum.
TEST_F(CopyInstallFilesTest, MissingArchiveResourceEndsTheStep) {
  Pack(kDinePackage, 9);
  TIniFile(TmpDir + "cRc.in").WriteString("InstallFiles", "FileCount", "4");
  TIniFile(TmpDir + "cRc.in").WriteString("FileDest", "C3", "ApplicationDir");

  EXPECT_THROW(Run(), std::runtime_error);

  EXPECT_EQ(View.Maxima, (std::vector<int>{4, 9}));
  EXPECT_EQ(View.Positions, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(AppHas("DINE.exe"));
  EXPECT_FALSE(AppHas("Install.in"));
}

TEST(GetDelimitedFieldTest, Fields) {
  struct {
    std::string Line;
    char Delimiter;
    int Index;
    std::string Expected;
  } cases[] = {
      {"a\tb\tc\t", '\t', 0, "a"},
      {"a\tb\tc\t", '\t', 2, "c"},
      {"a\tb\tc\t", '\t', 3, ""},
      {"\ta\tb", '\t', 0, "a"},  // one leading delimiter dropped
      {"\ta\tb", '\t', 1, "b"},  // the missing last delimiter added
      {"\t\ta", '\t', 0, ""},
      {"a\t\tc\t", '\t', 1, ""},
      {"", '\t', 0, ""},
      // A GBK character whose trail byte equals the delimiter is not split.
      {"\x81\x5Cx\\y", '\\', 0, "\x81\x5Cx"},
      {"\x81\x5Cx\\y", '\\', 1, "y"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetDelimitedField(c.Line, c.Delimiter, c.Index), c.Expected) << c.Line;
}

TEST(ClearFolderFilesTest, DeletesFilesButNotFolders) {
  TTempDir temp;
  WriteFile(temp.Path() / "C0.DLL", "x");
  WriteFile(temp.Path() / "readonly", "x");
  chmod((temp.Path() / "readonly").c_str(), 0444);
  WriteFile(temp.Path() / "sub/keep", "x");

  ClearFolderFiles(temp.Path().string());

  EXPECT_FALSE(fs::exists(temp.Path() / "C0.DLL"));
  EXPECT_FALSE(fs::exists(temp.Path() / "readonly"));
  EXPECT_TRUE(fs::exists(temp.Path() / "sub/keep"));
}

}  // namespace
