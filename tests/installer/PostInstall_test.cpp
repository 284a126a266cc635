#include "installer/PostInstall.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <iterator>
#include <string>
#include <vector>

#include "installer/ExeIcons.h"
#include "installer/ResourceModule.h"
#include "installer/TInstallContext.h"
#include "installer/TInstallLog.h"
#include "installer/TInstallView.h"
#include "installer/TPackageInfo.h"
#include "installer/TRegistryStore.h"
#include "installer/TResourceStore.h"
#include "installer/TShellFolders.h"
#include "installer/TWizardChoices.h"
#include "platform/GbkText.h"
#include "tests/common/TTempDir.h"
#include "TRecordingInstallView.h"

namespace {

namespace fs = std::filesystem;

using TRecordingView = TRecordingInstallView;

// Paths in the tests are GBK as the installer holds them; the temporary
// folder is ASCII, so joining GBK names to it stays GBK.
std::string ReadFile(const std::string& gbkPath) {
  std::ifstream in(GbkToUtf8(gbkPath), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& gbkPath, const std::string& bytes) {
  fs::create_directories(fs::path(GbkToUtf8(gbkPath)).parent_path());
  std::ofstream(GbkToUtf8(gbkPath), std::ios::binary | std::ios::trunc) << bytes;
}

bool Exists(const std::string& gbkPath) { return fs::exists(GbkToUtf8(gbkPath)); }

// A home of its own for each test: HOME, the XDG folders and the registry
// root point into a temporary folder.
class PostInstallTest : public ::testing::Test {
 protected:
  PostInstallTest()
      : Home(Temp.Path().string() + "/home"),
        InstallFolder(Temp.Path().string() + "/app/"),
        Resources(Temp.Path().string() + "/none"),
        Ctx{Resources, Package, Choices, Log, View, Temp.Path().string() + "/tmp/", "", "", false} {
    fs::create_directories(Home);
    fs::create_directories(InstallFolder);
    fs::create_directories(Ctx.TempFolder);
    setenv("HOME", Home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    // The machine-wide folders an install as root uses are the account's
    // own here, so links land in the same places whoever runs the tests.
    setenv("XDG_DATA_DIRS", (Home + "/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (Home + "/.config").c_str(), 1);
    unsetenv("SUDO_USER");
    setenv("KITSETUP_REGISTRY_ROOT", (Temp.Path() / "registry").c_str(), 1);
    Package.fAppName = "测试餐饮";
    Package.fAppSimpleName = "简称";
    Choices.InstallFolder = InstallFolder;
  }

  std::string Menu() const { return Home + "/.local/share/applications/" + Package.fAppName + "/"; }
  std::string Desktop() const { return Home + "/Desktop/"; }
  std::string Startup() const { return Home + "/.config/autostart/"; }

  TTempDir Temp;
  std::string Home;
  std::string InstallFolder;
  TResourceStore Resources;
  TPackageInfo Package;
  TWizardChoices Choices;
  TInstallLog Log;
  TRecordingView View;
  TInstallContext Ctx;
};

using TBox = TComponentBox TWizardChoices::*;

struct TLinkCase {
  const char* Type;
  std::vector<TBox> Boxes;
  // The install log, "M:" for the program-menu folder, "D:" the desktop, "S:"
  // the autostart folder.
  std::vector<std::string> Expected;
};

TEST_F(PostInstallTest, LinksFollowTheProductTablesInOrder) {
  const TLinkCase cases[] = {
      {"DINE",
       {&TWizardChoices::CkInsSC, &TWizardChoices::CkInsPOS},
       {"M:简称后台.desktop", "M:简称前台.desktop", "M:卸载测试餐饮.desktop", "M:rozizoz.url",
        "D:简称后台.desktop", "D:简称前台.desktop", "D:rozizoz.url"}},
      {"DINE",
       {&TWizardChoices::CkInsPOS, &TWizardChoices::ChkAutoRun, &TWizardChoices::CkInsMiSvr, &TWizardChoices::ChkHC,
        &TWizardChoices::ChkLineUp, &TWizardChoices::CkWmInter, &TWizardChoices::ChkPADMON,
        &TWizardChoices::ChkKITPRINT},
       {"M:简称前台.desktop", "M:移动互联服务程序.desktop", "M:触屏划菜系统.desktop", "M:排队叫号系统.desktop",
        "M:外卖接单系统.desktop", "M:无线点菜宝监控.desktop", "M:厨打监控系统.desktop", "M:卸载测试餐饮.desktop",
        "M:rozizoz.url", "D:简称前台.desktop", "D:移动互联服务程序.desktop", "D:触屏划菜系统.desktop",
        "D:排队叫号系统.desktop", "D:外卖接单系统.desktop", "D:无线点菜宝监控.desktop", "D:厨打监控系统.desktop",
        "D:rozizoz.url", "S:测试餐饮.desktop"}},
      {"MART",
       {&TWizardChoices::CkInsSC, &TWizardChoices::CkInsPOS, &TWizardChoices::CkInsMiSvr, &TWizardChoices::ChkHC},
       {"M:简称前台.desktop", "M:简称后台.desktop", "M:移动互联服务程序.desktop", "M:卸载测试餐饮.desktop",
        "D:简称后台.desktop", "D:简称前台.desktop", "D:移动互联服务程序.desktop"}},
      {"PLAY",
       {&TWizardChoices::CkInsSC, &TWizardChoices::CkInsPOS, &TWizardChoices::CkInsMiSvr, &TWizardChoices::ChkAutoRun},
       {"M:Playwise前台.desktop", "M:Playwise后台.desktop", "M:卸载测试餐饮.desktop", "D:Playwise后台.desktop",
        "D:Playwise前台.desktop", "S:测试餐饮.desktop"}},
      {"OTHER", {&TWizardChoices::CkInsSC, &TWizardChoices::CkInsPOS, &TWizardChoices::ChkAutoRun},
       {"S:测试餐饮.desktop"}},
  };
  for (const TLinkCase& c : cases) {
    SCOPED_TRACE(std::string(c.Type) + " with " + std::to_string(c.Boxes.size()) + " boxes");
    fs::remove_all(Home);
    Log.Clear();
    Choices = TWizardChoices();
    Choices.InstallFolder = InstallFolder;
    for (TBox box : c.Boxes) (Choices.*box).Checked = true;
    Package.fAppType = c.Type;
    Package.fAppExe1 = std::string(c.Type) + "POS.exe";

    ASSERT_TRUE(CreateShortcutsAndRegister(Ctx));

    std::vector<std::string> expected;
    for (const std::string& entry : c.Expected) {
      const std::string folder = entry[0] == 'M' ? Menu() : entry[0] == 'D' ? Desktop() : Startup();
      expected.push_back("File" + std::to_string(expected.size()) + "=" + folder + entry.substr(2) + "N");
      EXPECT_TRUE(Exists(folder + entry.substr(2))) << GbkToUtf8(entry);
    }
    EXPECT_EQ(Log.Lines(), expected);
    EXPECT_FALSE(Ctx.Failed);
  }
}

TEST_F(PostInstallTest, LinkAndInternetShortcutContents) {
  Package.fAppType = "DINE";
  Package.fAppExe1 = "DINEPOS.exe";
  Choices.CkInsSC.Checked = true;
  Choices.ChkAutoRun.Checked = true;
  ASSERT_TRUE(CreateShortcutsAndRegister(Ctx));

  // .desktop entries are UTF-8; the target is quoted in Exec.
  EXPECT_EQ(ReadFile(Menu() + "简称后台.desktop"),
            GbkToUtf8("[Desktop Entry]\nType=Application\nName=简称后台\nComment=简称后台\nExec=\"" +
                      InstallFolder + "DINE.exe\"\nPath=" + InstallFolder + "\n"));
  EXPECT_EQ(ReadFile(Startup() + "测试餐饮.desktop"),
            GbkToUtf8("[Desktop Entry]\nType=Application\nName=测试餐饮\nComment=测试餐饮\nExec=\"" + InstallFolder +
                      "DINEPOS.exe\"\nPath=" + InstallFolder + "\n"));
  // The uninstall link runs the installer's copy left in the folder.
  const std::string folder = InstallFolder.substr(0, InstallFolder.size() - 1);
  EXPECT_EQ(ReadFile(Menu() + "卸载测试餐饮.desktop"),
            GbkToUtf8("[Desktop Entry]\nType=Application\nName=卸载测试餐饮\nComment=卸载测试餐饮\nExec=\"" +
                      InstallFolder + "kitsetup\" \"--uninstall\" \"--dir\" \"" + folder + "\"\nPath=" +
                      InstallFolder + "\n"));
  const std::string url = "[InternetShortcut]\r\nURL=http://www.rozizoz.example/menu/AD/ADLogin.aspx\r\n";
  EXPECT_EQ(ReadFile(Menu() + "rozizoz.url"), url);
  EXPECT_EQ(ReadFile(Desktop() + "rozizoz.url"), url);

  const std::vector<std::string> statuses = {"正在更新系统...", "正在注册系统信息...", "正在建立程序快捷方式...",
                                             "正在完成系统安装."};
  EXPECT_EQ(View.ProcessStatuses, statuses);

  // The uninstall entry, found again without regard to the key's case.
  TRegistryStore registry;
  std::string value;
  const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\测试餐饮";
  ASSERT_TRUE(registry.ReadString(TRegistryStore::HKEY_LOCAL_MACHINE, key, "DisplayName", value));
  EXPECT_EQ(value, "卸载测试餐饮");
  ASSERT_TRUE(registry.ReadString(TRegistryStore::HKEY_LOCAL_MACHINE, key, "UnInstallString", value));
  EXPECT_EQ(value, "\"" + InstallFolder + "kitsetup\" --uninstall --dir \"" +
                       InstallFolder.substr(0, InstallFolder.size() - 1) + "\"");
}

TEST_F(PostInstallTest, ShellLinkNamesAndRefusals) {
  TShellFolders folders;
  const std::string target = InstallFolder + "a$b%c\"d.exe";
  // No caption: the target's name; the Exec argument escapes what the
  // desktop-entry format reserves.
  ASSERT_TRUE(CreateShellLink(folders, Log, target, "", "", slDesktop));
  const std::string entry = ReadFile(Desktop() + "a$b%c\"d.desktop");
  EXPECT_NE(entry.find("Exec=\"" + InstallFolder + "a\\\\$b%%c\\\\\"d.exe\"\n"), std::string::npos) << entry;
  // A name with a dot loses what follows the last dot.
  ASSERT_TRUE(CreateShellLink(folders, Log, target, "卸载餐饮V3.3", "sub", slStartMenu));
  EXPECT_TRUE(Exists(Home + "/.local/share/applications/sub/卸载餐饮V3.desktop"));
  ASSERT_EQ(Log.Lines().size(), 2u);

  // Names that would leave their folder, and a location without a
  // counterpart, save nothing and log nothing.
  EXPECT_FALSE(CreateShellLink(folders, Log, target, "../../evil", "", slDesktop));
  EXPECT_FALSE(CreateShellLink(folders, Log, target, "x", "..", slPrograms));
  EXPECT_FALSE(CreateShellLink(folders, Log, target, "x", "", slQuickLaunch));
  EXPECT_EQ(Log.Lines().size(), 2u);
  EXPECT_FALSE(Exists(Temp.Path().string() + "/evil.desktop"));

  EXPECT_EQ(CreateInternetShortcut(folders, "startmenu", "站点", "http://h/", ""),
            Home + "/.local/share/applications/站点.url");
  EXPECT_EQ(CreateInternetShortcut(folders, "QuickLaunch", "站点", "http://h/", ""), "");
}

// The desktop named in user-dirs.dirs is read as data: its
// XDG_DESKTOP_DIR="$HOME/..." or absolute-path line, comments and nothing
// else. Shell code in the file never runs, and a folder outside the home
// (after links are resolved, or by "..") gives way to the home's "Desktop".
TEST_F(PostInstallTest, DesktopFolderIsReadFromTheUserDirsFileAsData) {
  const std::string outside = Temp.Path().string() + "/outside";
  const std::string ran = Temp.Path().string() + "/ran";
  fs::create_directories(outside);
  const struct {
    std::string UserDirs;
    std::string Expected;
  } cases[] = {
      {"XDG_DESKTOP_DIR=\"$HOME/桌面\"\n", Home + "/桌面"},
      {"# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n\n  XDG_DESKTOP_DIR=\"" + Home +
           "/Abs\"\r\n",
       Home + "/Abs"},
      {"XDG_DESKTOP_DIR=\"$HOME/a\\\"b\"\n", Home + "/a\"b"},
      {"XDG_DESKTOP_DIR=\"/etc/xdg/autostart\"\n", Home + "/Desktop"},
      {"XDG_DESKTOP_DIR=\"$(touch " + ran + ")\"\n", Home + "/Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOME/`touch " + ran + "`\"\n", Home + "/Desktop"},
      {"touch " + ran + "\nXDG_DESKTOP_DIR=\"$HOME/x\"; touch " + ran + "\n", Home + "/Desktop"},
      {"touch " + ran + "\nXDG_DESKTOP_DIR=\"$HOME/x\"\n", Home + "/x"},
      {"XDG_DESKTOP_DIR=\"$HOME/../outside\"\n", Home + "/Desktop"},
      {"XDG_DESKTOP_DIR=$HOME/bare\n", Home + "/Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOMEX/y\"\n", Home + "/Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOME/linked/sub\"\n", Home + "/Desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(GbkToUtf8(c.UserDirs));
    fs::remove_all(Home);
    fs::remove(ran);
    fs::create_directories(Home);
    fs::create_directory_symlink(outside, Home + "/linked");
    WriteFile(Home + "/.config/user-dirs.dirs", GbkToUtf8(c.UserDirs));
    EXPECT_EQ(TShellFolders().Path("desktop"), c.Expected);
    EXPECT_FALSE(Exists(ran));
  }
  // A "Desktop" that leads out of the home by a link is no desktop at all:
  // no link is made.
  fs::remove_all(Home);
  fs::create_directories(Home);
  fs::create_directory_symlink(outside, Home + "/Desktop");
  const TShellFolders folders;
  EXPECT_EQ(folders.Path("Desktop"), "");
  EXPECT_FALSE(CreateShellLink(folders, Log, InstallFolder + "DINE.exe", "后台", "", slDesktop));
  EXPECT_EQ(CreateInternetShortcut(folders, "Desktop", "站点", "http://h/", ""), "");
  EXPECT_TRUE(fs::is_empty(outside));
}

// As root under sudo the desktop is the sudo user's, named by that user's
// own user-dirs.dirs: the user chooses neither a folder outside the home nor
// anything that runs.
TEST_F(PostInstallTest, SudoUserDirsFileNamesNoFolderOutsideTheHome) {
  const std::string clerkHome = Temp.Path().string() + "/clerk";
  const std::string ran = Temp.Path().string() + "/ran";
  const std::string outside = Temp.Path().string() + "/outside";
  fs::create_directories(outside);
  const TShellFolders::TAccountLookup lookup = [&](const std::string& name) {
    return name == "clerk" ? std::optional<TShellFolders::TAccount>({clerkHome, 65534, 65534}) : std::nullopt;
  };
  setenv("SUDO_USER", "clerk", 1);
  for (const std::string& desktop : {std::string("/etc/xdg/autostart"), outside}) {
    WriteFile(clerkHome + "/.config/user-dirs.dirs",
              "touch " + ran + "\nXDG_DESKTOP_DIR=\"" + desktop + "\"\ntouch " + ran + "\n");
    const TShellFolders folders(true, lookup);
    EXPECT_EQ(folders.Path("Desktop"), clerkHome + "/Desktop");
    EXPECT_FALSE(Exists(ran));
  }
  const TShellFolders folders(true, lookup);
  EXPECT_TRUE(CreateShellLink(folders, Log, InstallFolder + "DINE.exe", "后台", "", slDesktop));
  EXPECT_TRUE(Exists(clerkHome + "/Desktop/后台.desktop"));
  EXPECT_TRUE(fs::is_empty(outside));
  unsetenv("SUDO_USER");
}

// Root's rules: the machine-wide menu and autostart folders (first absolute
// entry of the XDG lists, or their defaults), and the desktop of the user
// who ran sudo, whose links are handed to that user. Any other account
// keeps its own folders.
TEST_F(PostInstallTest, ShellFoldersAsRootAndUnderSudo) {
  const std::string clerkHome = Temp.Path().string() + "/clerk";
  const TShellFolders::TAccountLookup lookup = [&](const std::string& name) {
    return name == "clerk" ? std::optional<TShellFolders::TAccount>({clerkHome, 65534, 65534}) : std::nullopt;
  };
  const struct {
    bool AsRoot;
    const char* DataDirs;    // nullptr: unset
    const char* ConfigDirs;
    const char* SudoUser;
    std::string Programs, Startup, Desktop;
  } cases[] = {
      {false, "/m/data", "/m/config", "clerk", Home + "/.local/share/applications", Home + "/.config/autostart",
       Home + "/Desktop"},
      {true, "relative:/m/data/:/usr/share", "/m/config", nullptr, "/m/data/applications", "/m/config/autostart",
       Home + "/Desktop"},
      {true, nullptr, nullptr, "clerk", "/usr/local/share/applications", "/etc/xdg/autostart",
       clerkHome + "/Desktop"},
      {true, "", "", "root", "/usr/local/share/applications", "/etc/xdg/autostart", Home + "/Desktop"},
      {true, "/m/data", "/m/config", "stranger", "/m/data/applications", "/m/config/autostart", Home + "/Desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.AsRoot ? "root" : "user") + " sudo=" + (c.SudoUser ? c.SudoUser : "-"));
    auto put = [](const char* name, const char* value) { value ? setenv(name, value, 1) : unsetenv(name); };
    put("XDG_DATA_DIRS", c.DataDirs);
    put("XDG_CONFIG_DIRS", c.ConfigDirs);
    put("SUDO_USER", c.SudoUser);
    const TShellFolders folders(c.AsRoot, lookup);
    EXPECT_EQ(folders.Path("Programs"), c.Programs);
    EXPECT_EQ(folders.Path("start menu"), c.Programs);
    EXPECT_EQ(folders.Path("Startup"), c.Startup);
    EXPECT_EQ(folders.Path("Desktop"), c.Desktop);
  }

  // A desktop link made for the sudo user belongs to that user.
  setenv("SUDO_USER", "clerk", 1);
  const TShellFolders folders(true, lookup);
  ASSERT_TRUE(CreateShellLink(folders, Log, InstallFolder + "DINE.exe", "后台", "", slDesktop));
  const std::string link = clerkHome + "/Desktop/后台.desktop";
  ASSERT_TRUE(Exists(link));
  if (geteuid() == 0) {
    struct stat info {};
    ASSERT_EQ(lstat(GbkToUtf8(link).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    ASSERT_EQ(stat(GbkToUtf8(clerkHome + "/Desktop").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
  }
  unsetenv("SUDO_USER");
}

TEST_F(PostInstallTest, ProgramIniFilesGetTheirKeys) {
  Package.fAppType = "DINE";
  Choices.CkInsSC.Checked = true;
  Choices.CkInsPOS.Checked = true;
  Choices.Edition = TWizardChoices::RHQ;
  Choices.ServerIP = "服务器1";
  WriteFile(InstallFolder + "DINE.ini", "[Other]\r\nKeep=1\r\n[DBINFO]\r\nServerName=old\r\n");
  WriteFile(InstallFolder + "DINEPOS.ini", "[PosInfo]\r\nDefineCashier=abc\r\nShiftMoney=100\r\nPosNo=7\r\n");
  ASSERT_TRUE(CreateShortcutsAndRegister(Ctx));

  EXPECT_EQ(ReadFile(InstallFolder + "DINE.ini"),
            "[Other]\r\nKeep=1\r\n[DBINFO]\r\nServerName=服务器1\r\nServerPort=1433\r\nDatabaseName=DINE\r\n\r\n"
            "[APPINFO]\r\nInstallType=HQ\r\n");
  EXPECT_EQ(ReadFile(InstallFolder + "DINEPOS.ini"),
            "[PosInfo]\r\nDefineCashier=\r\nShiftMoney=\r\nPosNo=7\r\n\r\n"
            "[ConnInfo]\r\nSCHost=服务器1\r\nSCPort=1433\r\nSCDatabase=DINE\r\n");

  // Back office unticked: its file stays as it is; the type's other files
  // are never created.
  const std::string before = ReadFile(InstallFolder + "DINE.ini");
  Choices.CkInsSC.Checked = false;
  Package.fAppType = "MART";
  UpdateProgramIniFiles(Package, Choices);
  Package.fAppType = "DINE";
  UpdateProgramIniFiles(Package, Choices);
  EXPECT_EQ(ReadFile(InstallFolder + "DINE.ini"), before);
  EXPECT_FALSE(Exists(InstallFolder + "MART.ini"));
  EXPECT_FALSE(Exists(InstallFolder + "MARTPOS.ini"));
}

TEST_F(PostInstallTest, UnwritableIniEndsTheStepWithItsError) {
  Package.fAppType = "DINE";
  Choices.CkInsPOS.Checked = true;
  WriteFile(InstallFolder + "DINEPOS.ini", "[PosInfo]\r\n");
  chmod(GbkToUtf8(InstallFolder + "DINEPOS.ini").c_str(), 0444);

  EXPECT_FALSE(CreateShortcutsAndRegister(Ctx));
  EXPECT_TRUE(Ctx.Failed);
  ASSERT_EQ(View.Boxes.size(), 1u);
  EXPECT_EQ(View.Boxes[0].Text, "Unable to write to " + InstallFolder + "DINEPOS.ini");
  EXPECT_EQ(View.ProcessStatuses.back(), "正在建立程序快捷方式...");
  EXPECT_EQ(ReadFile(InstallFolder + "DINEPOS.ini"), "[PosInfo]\r\n");
  // The links made before the error stay, with their log lines.
  EXPECT_TRUE(Exists(Menu() + "简称前台.desktop"));
}

// --- icons ---------------------------------------------------------------

// An icon file with two images; the first is "first-image".
std::string TwoImageIcon() {
  std::string icon("\0\0\1\0\2\0", 6);
  const std::string first = "first-image";
  const std::string second = "second";
  auto entry = [&icon](char size, uint32_t bytes, uint32_t offset) {
    icon += std::string{size, size, 0, 0, 1, 0, 32, 0};
    for (uint32_t value : {bytes, offset})
      for (int shift = 0; shift < 32; shift += 8) icon += static_cast<char>((value >> shift) & 0xFF);
  };
  entry(16, static_cast<uint32_t>(first.size()), 38);
  entry(32, static_cast<uint32_t>(second.size()), static_cast<uint32_t>(38 + first.size()));
  return icon + first + second;
}

std::chrono::system_clock::time_point LocalTime(int hour, int minute, int second, int milliseconds) {
  std::tm local{};
  local.tm_year = 2021 - 1900;
  local.tm_mon = 4;
  local.tm_mday = 6;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(milliseconds);
}

std::chrono::system_clock::time_point WriteTime(const std::string& file) {
  std::chrono::system_clock::time_point time;
  EXPECT_TRUE(FileWriteTime(file, time));
  return time;
}

void SetExactTime(const std::string& file, std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const struct timespec times[2] = {
      {0, UTIME_OMIT},
      {seconds.count(), std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count()}};
  ASSERT_EQ(utimensat(AT_FDCWD, GbkToUtf8(file).c_str(), times, 0), 0);
}

// A PE file whose resource tree holds the RCDATA resources given by name.
std::string ResourceModule(const std::vector<std::pair<std::string, std::string>>& resources) {
  const uint32_t rva = 0x1000;
  std::string tree;
  auto put16 = [](std::string& s, uint32_t v) { s += static_cast<char>(v & 0xFF), s += static_cast<char>(v >> 8 & 0xFF); };
  auto put32 = [&put16](std::string& s, uint32_t v) { put16(s, v & 0xFFFF), put16(s, v >> 16); };
  auto at32 = [](std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
  };
  const uint32_t count = static_cast<uint32_t>(resources.size());
  // root: one type entry; type directory: count named entries; then one
  // language directory and one data entry per resource.
  tree.append(12, '\0'), put16(tree, 0), put16(tree, 1), put32(tree, kRtRcData), put32(tree, 0x80000000u | 24);
  tree.append(12, '\0'), put16(tree, count), put16(tree, 0);
  const size_t typeEntries = tree.size();
  tree.append(8 * count, '\0');
  for (uint32_t i = 0; i < count; ++i) {
    const size_t nameAt = tree.size();
    put16(tree, static_cast<uint32_t>(resources[i].first.size()));
    for (char c : resources[i].first) put16(tree, static_cast<unsigned char>(c));
    const size_t languageAt = tree.size();
    tree.append(12, '\0'), put16(tree, 0), put16(tree, 1), put32(tree, 0x804), put32(tree, 0);
    const size_t dataEntryAt = tree.size();
    tree.append(16, '\0');
    at32(tree, languageAt + 20, static_cast<uint32_t>(dataEntryAt));
    const size_t dataAt = tree.size();
    tree += resources[i].second;
    at32(tree, dataEntryAt, rva + static_cast<uint32_t>(dataAt));
    at32(tree, dataEntryAt + 4, static_cast<uint32_t>(resources[i].second.size()));
    at32(tree, typeEntries + 8 * i, 0x80000000u | static_cast<uint32_t>(nameAt));
    at32(tree, typeEntries + 8 * i + 4, 0x80000000u | static_cast<uint32_t>(languageAt));
  }
  std::string file(0x200, '\0');
  file[0] = 'M', file[1] = 'Z';
  at32(file, 0x3C, 0x40);
  file.replace(0x40, 4, std::string("PE\0\0", 4));
  file[0x46] = 1;     // one section
  file[0x54] = static_cast<char>(0xE0);  // optional header size
  const size_t optional = 0x58;
  file[optional] = 0x0B, file[optional + 1] = 0x01;
  at32(file, optional + 92, 16);
  at32(file, optional + 96 + 16, rva);
  at32(file, optional + 96 + 20, static_cast<uint32_t>(tree.size()));
  const size_t section = optional + 0xE0;
  file.replace(section, 5, ".rsrc");
  at32(file, section + 8, static_cast<uint32_t>(tree.size()));
  at32(file, section + 12, rva);
  at32(file, section + 16, static_cast<uint32_t>(tree.size()));
  at32(file, section + 20, 0x200);
  return file + tree;
}

TEST_F(PostInstallTest, PackageIconsBrandTheProgramsAndKeepTheirTime) {
  const auto time = LocalTime(7, 8, 9, 500);
  for (const char* program : {"DINE.exe", "DINEPOS.exe"}) {
    WriteFile(InstallFolder + program, "program");
    SetExactTime(InstallFolder + program, time);
  }
  WriteFile(Ctx.TempFolder + "ScIcon.ico", TwoImageIcon());

  ApplyPackageIcons(Ctx, InstallFolder);

  // Only the first image, as an icon of its own beside the program.
  EXPECT_EQ(ReadFile(InstallFolder + "DINE.exe.ico"),
            std::string("\0\0\1\0\1\0\x10\x10\0\0\1\0\x20\0\x0B\0\0\0\x16\0\0\0", 22) + "first-image");
  EXPECT_EQ(ReadFile(InstallFolder + "DINE.exe"), "program");
  EXPECT_FALSE(Exists(Ctx.TempFolder + "ScIcon.ico"));
  // The branded program keeps its time to two seconds; the other one was not
  // touched at all.
  EXPECT_EQ(WriteTime(InstallFolder + "DINE.exe"), LocalTime(7, 8, 8, 0));
  EXPECT_EQ(WriteTime(InstallFolder + "DINEPOS.exe"), time);
  EXPECT_FALSE(Exists(InstallFolder + "DINEPOS.exe.ico"));
  // Noted for the end of the install log, after the designed lines.
  EXPECT_TRUE(Log.Lines().empty());
  EXPECT_EQ(Ctx.ProgramIcons, std::vector<std::string>{InstallFolder + "DINE.exe.ico"});

  // The program's links show the icon.
  TShellFolders folders;
  ASSERT_TRUE(CreateShellLink(folders, Log, InstallFolder + "DINE.exe", "后台", "", slDesktop));
  EXPECT_NE(ReadFile(Desktop() + "后台.desktop").find("Icon=" + InstallFolder + "DINE.exe.ico\n"), std::string::npos);
}

TEST_F(PostInstallTest, OemResourceModuleBrandsThePrograms) {
  WriteFile(InstallFolder + "DINE.exe", "program");
  WriteFile(InstallFolder + "DINEPOS.exe", "pos");
  WriteFile(InstallFolder + "OemRes.dll", ResourceModule({{"SCICON", TwoImageIcon()}, {"OTHER", "x"}}));

  ApplyOemIcons(Ctx, InstallFolder);

  EXPECT_EQ(ReadFile(InstallFolder + "DINE.exe.ico").substr(22), "first-image");
  EXPECT_FALSE(Exists(InstallFolder + "DINEPOS.exe.ico"));  // no "PosIcon" resource
  EXPECT_FALSE(Exists(InstallFolder + "ScIcon.ico"));
  EXPECT_TRUE(Exists(InstallFolder + "OemRes.dll"));
}

TEST_F(PostInstallTest, BrokenIconsChangeNothing) {
  WriteFile(InstallFolder + "DINE.exe", "program");
  const auto time = LocalTime(7, 8, 9, 500);
  SetExactTime(InstallFolder + "DINE.exe", time);
  std::string truncated = TwoImageIcon();
  truncated.resize(40);  // the first image claims more bytes than remain
  const std::string cases[] = {truncated, "not an icon", std::string("\0\0\2\0\1\0", 6) + std::string(40, 'x')};
  for (const std::string& icon : cases) {
    WriteFile(Ctx.TempFolder + "ScIcon.ico", icon);
    ApplyPackageIcons(Ctx, InstallFolder);
    EXPECT_FALSE(Exists(InstallFolder + "DINE.exe.ico"));
    EXPECT_EQ(WriteTime(InstallFolder + "DINE.exe"), time);
  }
  // A damaged resource module is no module.
  std::string module = ResourceModule({{"SCICON", TwoImageIcon()}});
  module.resize(module.size() - 30);
  WriteFile(InstallFolder + "OemRes.dll", module);
  ApplyOemIcons(Ctx, InstallFolder);
  EXPECT_FALSE(Exists(InstallFolder + "DINE.exe.ico"));
  EXPECT_TRUE(Ctx.ProgramIcons.empty());
}

// With no archive handled the folder is empty: the icon steps must not act
// on the current directory, nor delete an icon found there.
TEST_F(PostInstallTest, NoArchiveHandledLeavesTheIconStepsIdle) {
  const std::string current = Temp.Path().string() + "/current/";
  WriteFile(current + "DINE.exe", "program");
  WriteFile(current + "OemRes.dll", ResourceModule({{"SCICON", TwoImageIcon()}}));
  WriteFile(current + "ScIcon.ico", "an icon the payload shipped");
  WriteFile(Ctx.TempFolder + "ScIcon.ico", TwoImageIcon());
  const fs::path before = fs::current_path();
  fs::current_path(GbkToUtf8(current));

  ApplyOemIcons(Ctx, "");
  ApplyPackageIcons(Ctx, "");

  fs::current_path(before);
  EXPECT_EQ(ReadFile(current + "ScIcon.ico"), "an icon the payload shipped");
  EXPECT_FALSE(Exists(current + "DINE.exe.ico"));
  EXPECT_TRUE(Ctx.ProgramIcons.empty());
}

// Files made in folders another account may control (a user's desktop as
// root, a shared install folder) never follow a link planted at their own
// name or at a temporary name beside it: the link is replaced by the file,
// and what it pointed to stays as it was.
TEST_F(PostInstallTest, PlantedLinksAreReplacedNotFollowed) {
  WriteFile(InstallFolder + "DINE.exe", "program");
  WriteFile(InstallFolder + "OemRes.dll", ResourceModule({{"SCICON", TwoImageIcon()}}));
  const TShellFolders folders;
  const std::string target = InstallFolder + "DINE.exe";
  const std::string menu = Home + "/.local/share/applications/sub/";
  const std::string url = "[InternetShortcut]\r\nURL=http://h/\r\n";
  const std::string icon = std::string("\0\0\1\0\1\0\x10\x10\0\0\1\0\x20\0\x0B\0\0\0\x16\0\0\0", 22) + "first-image";
  const struct {
    std::string File;                  // what the step makes
    std::vector<std::string> Planted;  // names linked to a file outside
    std::function<void()> Run;
    std::string Expected;  // the start of the file made
  } cases[] = {
      {Desktop() + "后台.desktop", {Desktop() + "后台.desktop", Desktop() + "后台.desktop.new"},
       [&] { EXPECT_TRUE(CreateShellLink(folders, Log, target, "后台", "", slDesktop)); }, "[Desktop Entry]\n"},
      {menu + "后台.desktop", {menu + "后台.desktop", menu + "后台.desktop.new"},
       [&] { EXPECT_TRUE(CreateShellLink(folders, Log, target, "后台", "sub", slPrograms)); }, "[Desktop Entry]\n"},
      {Startup() + "后台.desktop", {Startup() + "后台.desktop", Startup() + "后台.desktop.new"},
       [&] { EXPECT_TRUE(CreateShellLink(folders, Log, target, "后台", "", slStartup)); }, "[Desktop Entry]\n"},
      {Desktop() + "rozizoz.url", {Desktop() + "rozizoz.url"},
       [&] {
         EXPECT_EQ(CreateInternetShortcut(folders, "Desktop", "rozizoz", "http://h/", ""), Desktop() + "rozizoz.url");
       },
       url},
      {menu + "rozizoz.url", {menu + "rozizoz.url"},
       [&] { CreateInternetShortcut(folders, "Programs", "rozizoz", "http://h/", "sub"); }, url},
      {InstallFolder + "DINE.exe.ico",
       {InstallFolder + "ScIcon.ico", InstallFolder + "DINE.exe.ico", InstallFolder + "DINE.exe.ico.new"},
       [&] { ApplyOemIcons(Ctx, InstallFolder); }, icon},
  };
  int victims = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(GbkToUtf8(c.File));
    fs::remove_all(Home);
    fs::remove(GbkToUtf8(c.File));
    std::vector<std::string> planted;
    for (const std::string& name : c.Planted) {
      const std::string victim = Temp.Path().string() + "/victim" + std::to_string(victims++);
      WriteFile(victim, "victim");
      fs::create_directories(fs::path(GbkToUtf8(name)).parent_path());
      fs::create_symlink(victim, GbkToUtf8(name));
      planted.push_back(victim);
    }
    c.Run();
    for (const std::string& victim : planted) EXPECT_EQ(ReadFile(victim), "victim") << victim;
    EXPECT_FALSE(fs::is_symlink(GbkToUtf8(c.File)));
    EXPECT_EQ(ReadFile(c.File).substr(0, c.Expected.size()), c.Expected);
  }
  // No temporary file is left: beside the program only its icon, and the
  // link planted at the name an earlier version wrote through.
  for (const auto& entry : fs::directory_iterator(GbkToUtf8(InstallFolder))) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "DINE.exe" || name == "DINE.exe.ico" || name == "OemRes.dll" || name == "DINE.exe.ico.new")
        << name;
  }
}

}  // namespace
