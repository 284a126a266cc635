// The unattended installer run as a process from a packed installer.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "installer/CopyInstallFiles.h"
#include "installer/TRegistryStore.h"
#include "installer/TResourceWriter.h"
#include "installer/TWorkFolder.h"
#include "platform/GbkText.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TTempDir.h"
#include "ZipTestArchives.h"

namespace fs = std::filesystem;

namespace {

class KitsetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Temp.Path() / "package");
    fs::create_directories(Temp.Path() / "tmp");
    std::ofstream(Temp.Path() / "package" / "CEND", std::ios::binary)
        << "[InstallFiles]\r\nFileCount=0\r\nfTotalFiles=0\r\n[BaseInfo]\r\nfAppName=Test\r\nfAppType=OTHER\r\n";
    Installer = Temp.Path() / "setup";
    EXPECT_EQ(Run({KITPACK_PATH, (Temp.Path() / "package").string(), Installer.string()}), 0);
  }
  // Runs a program with the test's own folders in the environment, and
  // extra "NAME=value" settings after them ("NAME=" unsets). Set in this
  // process, so that they replace what the test runner's environment holds.
  int Run(const std::vector<std::string>& args, const std::vector<std::string>& extra = {}) {
    return WaitFor(Start(args, extra), std::chrono::seconds(60));
  }
  pid_t Start(const std::vector<std::string>& args, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> settings = {"TMPDIR=" + (Temp.Path() / "tmp").string(), "HOME=" + Temp.Path().string(),
                                         "XDG_DATA_HOME=" + (Temp.Path() / "data").string(),
                                         "XDG_CONFIG_HOME=" + (Temp.Path() / "config").string(),
                                         "XDG_DATA_DIRS=" + (Temp.Path() / "data").string(),
                                         "XDG_CONFIG_DIRS=" + (Temp.Path() / "config").string(), "SUDO_USER=",
                                         "KITSETUP_WINDOWS_DIR=" + (Temp.Path() / "win").string(),
                                         "KITSETUP_SYSTEM_DIR=" + (Temp.Path() / "sys").string(),
                                         "KITSETUP_REGISTRY_ROOT=" + (Temp.Path() / "registry").string(),
                                         // No display: without --silent the program explains itself.
                                         "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="};
    settings.insert(settings.end(), extra.begin(), extra.end());
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    auto put = [](const std::string& name, const std::optional<std::string>& value) {
      if (value && !value->empty()) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    };
    for (const auto& setting : settings) {
      const size_t equals = setting.find('=');
      const std::string name = setting.substr(0, equals);
      const char* old = std::getenv(name.c_str());
      saved.emplace_back(name, old == nullptr ? std::nullopt : std::optional<std::string>(old));
      put(name, setting.substr(equals + 1));
    }
    const pid_t child = Spawn(args, "/dev/null", Temp.Path() / "out", Temp.Path() / "err");
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) put(it->first, it->second);
    return child;
  }
  std::string Err() { return ReadFile(Temp.Path() / "err"); }

  TTempDir Temp;
  fs::path Installer;
};

TEST_F(KitsetupTest, RefusesWhatTheWizardWouldRefuse) {
  const fs::path dir = Temp.Path() / "app";
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  } cases[] = {
      {{}, 2, "--silent"},
      {{"--silent"}, 2, "--dir"},
      {{"--silent", "--dir", dir.string(), "--bogus"}, 2, "--bogus"},
      {{"--silent", "--dir", dir.string(), "--edition", "XX"}, 2, "XX"},
      {{"--silent", "--dir", dir.string(), "--components", "sc,autorun"}, 2, "autorun needs pos"},
      {{"--silent", "--dir", dir.string(), "--components", "sc,frobnicate"}, 2, "frobnicate"},
      {{"--silent", "--dir", dir.string()}, 1, "没有选择任何系统，无法安装。"},
      // Auto-run without POS and without any system: the wizard's M3.
      {{"--silent", "--dir", dir.string(), "--components", "autorun"}, 2, "没有选择任何系统，无法安装。"},
      {{"--silent", "--dir", "  "}, 2, "您必须输入完整的路径名称及驱动器;"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{Installer.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Run(args), c.exitCode) << c.message;
    EXPECT_NE(Err().find(GbkToUtf8(c.message)), std::string::npos) << Err();
  }
  EXPECT_FALSE(fs::exists(dir / "install.dl"));
  EXPECT_FALSE(fs::exists(Temp.Path() / "tmp" / "cRc.in"));
}

TEST_F(KitsetupTest, AProgramWithoutResourcesReportsTheMissingDescription) {
  EXPECT_NE(Run({KITSETUP_PATH, "--silent", "--dir", (Temp.Path() / "app").string(), "--components", "sc"}), 0);
  EXPECT_NE(Err().find("CEND"), std::string::npos) << Err();
}

TEST_F(KitsetupTest, EmptyPackageInstallsAndSavesTheLog) {
  const fs::path dir = Temp.Path() / "app";
  EXPECT_EQ(Run({Installer.string(), "--silent", "--dir", dir.string(), "--components", "sc,pos,autorun"}), 0) << Err();
  EXPECT_TRUE(fs::exists(dir / "install.dl")) << ReadFile(Temp.Path() / "out");
  EXPECT_FALSE(fs::exists(Temp.Path() / "tmp" / "cRc.in"));
}

}  // namespace

namespace {

// A real package: a back-office archive and a POS archive, encrypted with the
// suite's password by Info-ZIP, packed into an installer.
class KitsetupPayloadTest : public KitsetupTest {
 protected:
  void SetUp() override {
    fs::create_directories(Temp.Path() / "tmp");
    const fs::path package = Temp.Path() / "package";
    const fs::path sc = Temp.Path() / "c0";
    const fs::path pos = Temp.Path() / "c1";
    ziptest::WriteFile(sc / "DINE.exe", "back office program");
    ziptest::WriteFile(sc / "DINE.ini", "[DBINFO]\r\nServerName=old\r\n[Other]\r\nkeep=1\r\n");
    ziptest::WriteFile(sc / "UnInstall.exe", "uninstaller");
    ziptest::WriteFile(sc / "update.dat.1", "update");
    ziptest::WriteFile(sc / "report" / "sales.rpt", "report");
    ziptest::WriteFile(pos / "DINEPOS.exe", "pos program");
    ziptest::WriteFile(pos / "DINEPOS.ini", "[ConnInfo]\r\nSCHost=old\r\n");
    fs::create_directories(package);
    ziptest::WritePayloadResource(sc, package / "C0", kPayloadPassword);
    ziptest::WritePayloadResource(pos, package / "C1", kPayloadPassword);
    std::ofstream(package / "CEND", std::ios::binary)
        << "[InstallFiles]\r\nFileCount=2\r\nfTotalFiles=7\r\n[FileDest]\r\nC0=ApplicationDir\r\nC1=ApplicationDir\r\n"
           "[FileType]\r\nC0=SCData\r\nC1=POSData\r\n[BaseInfo]\r\nfAppSimpleName=餐饮\r\nfAppName=餐饮管理系统\r\n"
           "fAppExe=DINE.exe\r\nfAppExe1=DINEPOS.exe\r\nfAppType=DINE\r\nfAppCompany=助力餐饮\r\n";
    Installer = Temp.Path() / "setup";
    ASSERT_EQ(Run({KITPACK_PATH, package.string(), Installer.string()}), 0);
  }

  // extra: environment settings as Run takes them; options: more arguments.
  int Install(const fs::path& dir, const std::string& components, const std::vector<std::string>& extra = {},
              const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{Installer.string(), "--silent", "--dir", dir.string(), "--edition", "HQ",
                                  "--components", components, "--server", "10.0.0.9"};
    args.insert(args.end(), options.begin(), options.end());
    return Run(args, extra);
  }

  // Packs the fixture's archives again with another description and, when
  // given, a branding archive made of the files in brandingFolder.
  void Repack(const std::string& description, const fs::path& brandingFolder = {}) {
    const fs::path package = Temp.Path() / "package";
    std::ofstream(package / "CEND", std::ios::binary | std::ios::trunc) << description;
    if (!brandingFolder.empty()) {
      ziptest::InfoZip(brandingFolder, Temp.Path() / "branding.zip", {"."}, "");
      fs::rename(Temp.Path() / "branding.zip", package / "UISETUPRES");
    }
    ASSERT_EQ(Run({KITPACK_PATH, package.string(), Installer.string()}), 0) << Err();
  }

  bool LogHas(const std::vector<std::string>& lines, const std::string& ending) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.ends_with(ending); });
  }

  std::vector<std::string> LogLines(const fs::path& dir) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(dir / "install.dl"));
    for (std::string line; std::getline(in, line);) {
      EXPECT_EQ(line.back(), '\r');
      line.pop_back();
      lines.push_back(GbkToUtf8(line));
    }
    return lines;
  }
};

}  // namespace

TEST_F(KitsetupPayloadTest, InstallsReinstallsAndFollowsTheComponents) {
  const fs::path dir = Temp.Path() / "app";
  ASSERT_EQ(Install(dir, "sc,pos,autorun"), 0) << Err();
  for (const char* file : {"DINE.exe", "DINE.ini", "UnInstall.exe", "update.dat.1", "report/sales.rpt", "DINEPOS.exe",
                           "Install.in", "install.dl"}) {
    EXPECT_TRUE(fs::exists(dir / file)) << file;
  }
  const std::string backOffice = ReadFile(dir / "DINE.ini");
  for (const char* line : {"ServerName=10.0.0.9", "ServerPort=1433", "DatabaseName=DINE", "[APPINFO]",
                           "InstallType=HQ", "keep=1"}) {
    EXPECT_NE(backOffice.find(line), std::string::npos) << line << "\n" << backOffice;
  }
  EXPECT_NE(ReadFile(dir / "DINEPOS.ini").find("SCHost=10.0.0.9"), std::string::npos);

  const auto lines = LogLines(dir);
  EXPECT_EQ(lines.front().rfind("File0=" + dir.string() + "/", 0), 0u) << lines.front();
  int counter = 0;
  for (const auto& line : lines) EXPECT_EQ(line.rfind("File" + std::to_string(counter++) + "=", 0), 0u) << line;
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.find(dir.string() + "/DINE.exeN") != std::string::npos; }));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.find(dir.string() + "/Install.inN") != std::string::npos; }));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.find(dir.string() + "/install.dlN") != std::string::npos; }));
  EXPECT_FALSE(fs::is_empty(Temp.Path() / "config" / "autostart"));
  EXPECT_FALSE(fs::is_empty(Temp.Path() / "data" / "applications"));
  EXPECT_FALSE(fs::is_empty(Temp.Path() / "registry"));  // the uninstall entry

  // A reinstall keeps the POS settings and replaces the rest, read-only
  // files too.
  ziptest::WriteFile(dir / "DINEPOS.ini", "custom settings");
  ziptest::WriteFile(dir / "DINE.exe", "old program");
  fs::permissions(dir / "DINE.exe", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ASSERT_EQ(Install(dir, "sc,pos"), 0) << Err();
  EXPECT_EQ(ReadFile(dir / "DINE.exe"), "back office program");
  EXPECT_NE(ReadFile(dir / "DINEPOS.ini").find("custom settings"), std::string::npos);
  // The first install's auto-start link, which the reinstall without it
  // left in place, is still the install's: the uninstall removes it.
  EXPECT_FALSE(fs::is_empty(Temp.Path() / "config" / "autostart"));
  EXPECT_EQ(Run({(dir / "kitsetup").string(), "--uninstall", "--dir", dir.string(), "--silent"}), 0) << Err();
  EXPECT_FALSE(fs::exists(Temp.Path() / "config" / "autostart")) << "the folder the install made, with the link";

  // Back office unticked: only its updates; POS unticked: no POS at all.
  const fs::path posOnly = Temp.Path() / "pos-only";
  ASSERT_EQ(Install(posOnly, "pos"), 0) << Err();
  EXPECT_TRUE(fs::exists(posOnly / "update.dat.1"));
  EXPECT_TRUE(fs::exists(posOnly / "DINEPOS.exe"));
  EXPECT_FALSE(fs::exists(posOnly / "DINE.exe"));
  const fs::path backOnly = Temp.Path() / "back-only";
  ASSERT_EQ(Install(backOnly, "sc"), 0) << Err();
  EXPECT_TRUE(fs::exists(backOnly / "DINE.exe"));
  EXPECT_FALSE(fs::exists(backOnly / "DINEPOS.exe"));
}

namespace {

// A one-image icon file.
std::string SmallIcon() {
  return std::string("\0\0\1\0\1\0\x10\x10\0\0\1\0\x20\0\x04\0\0\0\x16\0\0\0", 22) + "icon";
}

}  // namespace

// Another account's plants in the shared temporary folder: a link where the
// work folder's archive goes, a link where the description copy goes, and
// branding icons. The install works in a folder of its own and leaves them
// all as they were; the planted icon brands nothing.
TEST_F(KitsetupPayloadTest, PlantsInTheSharedTemporaryFolderChangeNothing) {
  const fs::path tmp = Temp.Path() / "tmp";
  const fs::path victim = Temp.Path() / "victim";
  ziptest::WriteFile(victim, "precious");
  fs::create_directories(tmp / "_wtsInstall");
  fs::create_symlink(victim, tmp / "_wtsInstall" / "C0.DLL");
  fs::create_symlink(victim, tmp / "cRc.in");
  ziptest::WriteFile(tmp / "ScIcon.ico", SmallIcon());
  ziptest::WriteFile(tmp / "PosIcon.ico", SmallIcon());
  const fs::path dir = Temp.Path() / "app";

  ASSERT_EQ(Install(dir, "sc,pos"), 0) << Err();

  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(tmp / "_wtsInstall" / "C0.DLL"));
  EXPECT_TRUE(fs::is_symlink(tmp / "cRc.in"));
  EXPECT_EQ(ReadFile(tmp / "ScIcon.ico"), SmallIcon());
  EXPECT_EQ(ReadFile(tmp / "PosIcon.ico"), SmallIcon());
  EXPECT_FALSE(fs::exists(dir / "DINE.exe.ico"));
  EXPECT_FALSE(fs::exists(dir / "DINEPOS.exe.ico"));
  EXPECT_EQ(ReadFile(dir / "DINE.exe"), "back office program");
  // The run's own folder is gone with everything in it.
  std::vector<std::string> left;
  for (const auto& item : fs::directory_iterator(tmp)) left.push_back(item.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"PosIcon.ico", "ScIcon.ico", "_wtsInstall", "cRc.in"}));
}

TEST(TWorkFolderTest, FreshPrivateAndRemovedWithItsFiles) {
  TTempDir temp;
  const auto first = TWorkFolder::Create(temp.Path().string());
  const auto second = TWorkFolder::Create(temp.Path().string() + "/");
  EXPECT_NE(first->Path(), second->Path());
  EXPECT_EQ(first->Path().back(), '/');
  EXPECT_EQ(fs::status(first->Path()).permissions() & fs::perms::all, fs::perms::owner_all);
  const std::string path = first->Path();
  ziptest::WriteFile(fs::path(path) / "_wtsInstall" / "C0.DLL", "archive");
  const_cast<std::unique_ptr<TWorkFolder>&>(first).reset();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_THROW(TWorkFolder::Create((temp.Path() / "missing").string()), std::runtime_error);
}

// Blanks around the folder and a relative folder: every step uses the one
// trimmed, absolute folder (programs, settings, links, uninstall entry,
// install.dl).
TEST_F(KitsetupPayloadTest, OneInstallFolderForEveryStep) {
  const fs::path dir = Temp.Path() / "app";
  const std::string shell = "cd '" + Temp.Path().string() + "' && exec '" + Installer.string() +
                            "' --silent --dir rel --components sc,pos --server 10.0.0.9";
  const struct {
    std::vector<std::string> args;
    fs::path folder;
  } cases[] = {
      {{Installer.string(), "--silent", "--dir", "  " + dir.string() + " ", "--components", "sc,pos", "--server",
        "10.0.0.9"},
       dir},
      {{"/bin/sh", "-c", shell}, Temp.Path() / "rel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    ASSERT_EQ(Run(c.args), 0) << Err();
    EXPECT_TRUE(fs::exists(c.folder / "DINE.exe"));
    EXPECT_NE(ReadFile(c.folder / "DINE.ini").find("ServerName=10.0.0.9"), std::string::npos);
    const auto lines = LogLines(c.folder);
    for (const char* name : {"/DINE.exe", "/Install.in", "/install.dl"})
      EXPECT_TRUE(LogHas(lines, c.folder.string() + name + "N")) << name;
    std::string uninstall;
    ASSERT_TRUE(TRegistryStore((Temp.Path() / "registry").string())
                    .ReadString(TRegistryStore::HKEY_LOCAL_MACHINE,
                                "SOFTWARE\\microsoft\\windows\\currentversion\\uninstall\\餐饮管理系统",
                                "UnInstallString", uninstall));
    // The installer's copy left in the folder removes it again.
    EXPECT_EQ(GbkToUtf8(uninstall),
              "\"" + c.folder.string() + "/kitsetup\" --uninstall --dir \"" + c.folder.string() + "\"");
    EXPECT_TRUE(LogHas(lines, c.folder.string() + "/kitsetupN"));
    EXPECT_NE(ReadFile(Temp.Path() / "Desktop" / GbkToUtf8("餐饮后台.desktop"))
                  .find("Exec=\"" + c.folder.string() + "/DINE.exe\""),
              std::string::npos);
  }
  EXPECT_FALSE(fs::exists(Temp.Path() / "app "));
}

// Back office enables six boxes; the wizard keeps them checked when back
// office is unticked again, and they count.
TEST_F(KitsetupPayloadTest, ComponentsFollowTheWizardsRules) {
  const fs::path dir = Temp.Path() / "app";
  ASSERT_EQ(Install(dir, "pos,mobile,padmon,kitprint,dishmark,lineup,takeaway"), 0) << Err();
  const std::string out = ReadFile(Temp.Path() / "out");
  EXPECT_NE(out.find(GbkToUtf8("        无线点菜宝")), std::string::npos) << out;
  EXPECT_NE(out.find(GbkToUtf8("        启用厨打监控")), std::string::npos) << out;
  const fs::path menu = Temp.Path() / "data" / "applications" / GbkToUtf8("餐饮管理系统");
  for (const char* link : {"移动互联服务程序.desktop", "无线点菜宝监控.desktop", "厨打监控系统.desktop",
                           "触屏划菜系统.desktop", "排队叫号系统.desktop", "外卖接单系统.desktop"})
    EXPECT_TRUE(fs::exists(menu / GbkToUtf8(link))) << GbkToUtf8(link);
  EXPECT_FALSE(fs::exists(dir / "DINE.exe"));  // back office itself stays out
}

// An entry the password does not open and a damaged entry: the install
// exits non-zero naming each on standard error, and the damaged entry
// leaves the installed file it was to replace as it was.
TEST_F(KitsetupPayloadTest, FailuresAreNamedAndInstalledFilesKept) {
  const fs::path package = Temp.Path() / "package";
  ziptest::LibZip(package / "C0",
                  {{"DINE.exe", "new back office", true},
                   {"victim.bin", std::string(200000, 'v') + std::string(200000, 'w'), true}},
                  kPayloadPassword);
  std::string bytes = ReadFile(package / "C0");
  const size_t name = bytes.find("victim.bin");
  const size_t extra = static_cast<unsigned char>(bytes[name - 2]) | static_cast<unsigned char>(bytes[name - 1]) << 8;
  bytes[name + 10 + extra + 20] ^= 0x55;
  bytes[name + 10 + extra + 21] ^= 0x55;
  ziptest::WriteFile(package / "C0", bytes);
  ziptest::LibZip(package / "C1", {{"DINEPOS.exe", "pos", true}}, "not the password");
  // kitpack refuses such archives; an installer made another way (or
  // damaged after packing) must still be handled.
  TResourceWriter writer;
  writer.AddFile("CEND", "INI", (package / "CEND").string());
  writer.AddFile("C0", "C0", (package / "C0").string());
  writer.AddFile("C1", "C1", (package / "C1").string());
  writer.WriteInstaller(KITSETUP_PATH, Installer.string());
  const fs::path dir = Temp.Path() / "app";
  ziptest::WriteFile(dir / "victim.bin", "working program");

  EXPECT_EQ(Install(dir, "sc,pos", {}, {"--force"}), 1);

  const std::string err = Err();
  EXPECT_NE(err.find("victim.bin"), std::string::npos) << err;
  EXPECT_NE(err.find("DINEPOS.exe"), std::string::npos) << err;
  EXPECT_EQ(ReadFile(dir / "victim.bin"), "working program");
  EXPECT_EQ(ReadFile(dir / "DINE.exe"), "new back office");
  EXPECT_TRUE(fs::exists(dir / "install.dl"));
}

TEST_F(KitsetupPayloadTest, ComponentAndEditionNamesIgnoreCase) {
  const fs::path dir = Temp.Path() / "app";
  ASSERT_EQ(Run({Installer.string(), "--silent", "--dir", dir.string(), "--edition", "hq", "--components",
                 "SC,Pos,AutoRun"}),
            0)
      << Err();
  EXPECT_NE(ReadFile(dir / "DINE.ini").find("InstallType=HQ"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "DINEPOS.exe"));
  EXPECT_FALSE(fs::is_empty(Temp.Path() / "config" / "autostart"));
}

// The copy an install leaves in its folder removes it again, also after the
// installer file is gone: every file, link and entry the install made goes,
// but the protected POS settings, which are kept and listed; a second run
// finds nothing to remove.
TEST_F(KitsetupPayloadTest, UninstallFromTheInstallFolderLeavesTheMachineAsBefore) {
  const auto machine = [this] {
    std::set<std::string> paths;
    for (const auto& item : fs::recursive_directory_iterator(Temp.Path())) {
      const std::string path = fs::relative(item.path(), Temp.Path()).string();
      if (path.rfind("tmp", 0) != 0 && path != "out" && path != "err") paths.insert(path);
    }
    return paths;
  };
  const fs::path dir = Temp.Path() / "app";
  fs::remove(Installer);
  const std::set<std::string> before = machine();
  Installer = Temp.Path() / "setup-copy";
  ASSERT_EQ(Run({KITPACK_PATH, (Temp.Path() / "package").string(), Installer.string()}), 0);
  ASSERT_EQ(Install(dir, "sc,pos,autorun"), 0) << Err();
  fs::remove(Installer);
  ASSERT_TRUE(fs::exists(dir / "kitsetup"));
  ASSERT_TRUE(fs::exists(Temp.Path() / "Desktop" / GbkToUtf8("餐饮后台.desktop")));

  EXPECT_EQ(Run({(dir / "kitsetup").string(), "--uninstall", "--dir", dir.string(), "--silent"}), 0) << Err();
  std::set<std::string> expected = before;
  for (const char* kept : {"app", "app/DINEPOS.ini"}) expected.insert(kept);
  // The shell folders the install made (this account had no desktop,
  // menu or autostart folder) go too.
  EXPECT_EQ(machine(), expected);
  EXPECT_NE(ReadFile(Temp.Path() / "out").find("DINEPOS.ini"), std::string::npos) << ReadFile(Temp.Path() / "out");

  EXPECT_EQ(Run({KITSETUP_PATH, "--uninstall", "--dir", dir.string(), "--silent"}), 3);
  EXPECT_EQ(Run({KITSETUP_PATH, "--uninstall", "--silent"}), 2);
}

// A branded program's icon is logged after the designed lines, whose
// numbers stay those of an install without branding; the installer's copy
// left for uninstalling comes last.
TEST_F(KitsetupPayloadTest, SidecarIconsFollowTheDesignedLines) {
  const fs::path plain = Temp.Path() / "plain";
  ASSERT_EQ(Install(plain, "sc,pos"), 0) << Err();
  const fs::path branding = Temp.Path() / "branding";
  ziptest::WriteFile(branding / "ScIcon.ico", SmallIcon());
  Repack(ReadFile(Temp.Path() / "package" / "CEND"), branding);
  const fs::path dir = Temp.Path() / "app";

  ASSERT_EQ(Install(dir, "sc,pos"), 0) << Err();

  auto lines = LogLines(dir);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), "File" + std::to_string(lines.size() - 1) + "=" + dir.string() + "/kitsetupN");
  lines.pop_back();
  EXPECT_EQ(lines.back(), "File" + std::to_string(lines.size() - 1) + "=" + dir.string() + "/DINE.exe.icoN");
  lines.pop_back();
  auto designed = LogLines(plain);
  ASSERT_FALSE(designed.empty());
  designed.pop_back();  // its installer copy
  for (auto& line : designed) line = std::regex_replace(line, std::regex(plain.string()), dir.string());
  EXPECT_EQ(lines, designed);
}

// As root, menu entries and auto-start links go to the machine-wide folders
// named by XDG_DATA_DIRS and XDG_CONFIG_DIRS; as any other account, to the
// account's own.
TEST_F(KitsetupPayloadTest, LinksGoWhereTheAccountsDesktopSeesThem) {
  const fs::path dir = Temp.Path() / "app";
  ASSERT_EQ(Install(dir, "sc,pos,autorun",
                    {"XDG_DATA_DIRS=" + (Temp.Path() / "machine-data").string() + ":/usr/share",
                     "XDG_CONFIG_DIRS=" + (Temp.Path() / "machine-config").string()}),
            0)
      << Err();
  const bool root = geteuid() == 0;
  const fs::path menu = Temp.Path() / (root ? "machine-data" : "data") / "applications" / GbkToUtf8("餐饮管理系统");
  const fs::path autostart = Temp.Path() / (root ? "machine-config" : "config") / "autostart";
  EXPECT_TRUE(fs::exists(menu / GbkToUtf8("餐饮后台.desktop")));
  EXPECT_TRUE(fs::exists(autostart / GbkToUtf8("餐饮管理系统.desktop")));
  EXPECT_FALSE(fs::exists(Temp.Path() / (root ? "data" : "machine-data")));
  EXPECT_FALSE(fs::exists(Temp.Path() / (root ? "config" : "machine-config")));
  EXPECT_TRUE(fs::exists(Temp.Path() / "Desktop" / GbkToUtf8("餐饮后台.desktop")));  // no SUDO_USER: root's own
}

// install.dl that cannot be written stops the install with the file named
// in Chinese, a non-zero exit and no finish text.
TEST_F(KitsetupPayloadTest, UnwritableInstallLogFailsNamingTheFile) {
  const fs::path dir = Temp.Path() / "app";
  fs::create_directories(dir / "install.dl" / "in-the-way");

  // A folder of that name is no earlier install: --force goes on anyway.
  EXPECT_EQ(Install(dir, "sc,pos", {}, {"--force"}), 1);

  const std::string err = Err();
  EXPECT_NE(err.find(GbkToUtf8("无法写入安装记录文件 ") + dir.string() + "/install.dl"), std::string::npos) << err;
  EXPECT_EQ(ReadFile(Temp.Path() / "out").find(GbkToUtf8("正在完成 餐饮管理系统 的安装")), std::string::npos);
}

// Folders from the environment are UTF-8 there, as --dir is.
TEST_F(KitsetupPayloadTest, PathsFromTheEnvironmentAreConverted) {
  std::string description = ReadFile(Temp.Path() / "package" / "CEND");
  description.replace(description.find("C1=ApplicationDir"), 17, "C1=SystemDir");
  Repack(description);
  const fs::path tmp = Temp.Path() / GbkToUtf8("临时");
  const fs::path system = Temp.Path() / GbkToUtf8("系统");
  fs::create_directories(tmp);
  const fs::path dir = Temp.Path() / "app";

  ASSERT_EQ(Install(dir, "sc,pos", {"TMPDIR=" + tmp.string(), "KITSETUP_SYSTEM_DIR=" + system.string()}), 0) << Err();

  EXPECT_EQ(ReadFile(system / "DINEPOS.exe"), "pos program");
  EXPECT_TRUE(LogHas(LogLines(dir), system.string() + "/DINEPOS.exeN"));
  EXPECT_TRUE(fs::is_empty(tmp));
}

namespace {

// The lines of what the program wrote to standard error.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Everything under folder whose name ends in one of the installer's
// temporary names (".NAME.kitsetup-XXXXXX").
std::vector<std::string> TemporaryFilesUnder(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored))
    if (it->path().filename().string().find(".kitsetup-") != std::string::npos) found.push_back(it->path().string());
  return found;
}

}  // namespace

// A path GBK cannot carry ("ő") would be installed as another one ("??"):
// the folder to install into, the home folder the links go to, and the
// temporary folder are each refused with exit 2, and nothing is written.
TEST_F(KitsetupPayloadTest, PathsOutsideGbkAreRefusedNotChanged) {
  const fs::path odd = Temp.Path() / "\xC5\x91-dir";  // "ő-dir" in UTF-8
  fs::create_directories(odd);
  const fs::path dir = Temp.Path() / "app";
  const struct {
    fs::path installTo;
    std::vector<std::string> environment;
    const char* named;
  } cases[] = {
      {odd / "app", {}, "--dir"},
      {dir, {"HOME=" + odd.string()}, "$HOME"},
      {dir, {"TMPDIR=" + odd.string()}, "$TMPDIR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    EXPECT_EQ(Install(c.installTo, "sc,pos", c.environment), 2);
    const auto lines = Lines(Err());
    ASSERT_EQ(lines.size(), 1u) << Err();
    EXPECT_EQ(lines[0].rfind("kitsetup: " + std::string(c.named), 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(odd.string()), std::string::npos) << lines[0];
    EXPECT_FALSE(fs::exists(c.installTo));
    EXPECT_TRUE(fs::is_empty(odd));
    EXPECT_TRUE(fs::is_empty(Temp.Path() / "tmp"));
    EXPECT_FALSE(fs::exists(Temp.Path() / "?\?-dir"));
    EXPECT_FALSE(fs::exists(Temp.Path() / "Desktop"));
  }
}

// A line break in a value would add lines to DINE.ini or the install log:
// every value with a control character is refused, and nothing is written.
TEST_F(KitsetupPayloadTest, ValuesWithControlCharactersAreRefused) {
  const fs::path dir = Temp.Path() / "app";
  const struct {
    std::vector<std::string> args;
    const char* option;
  } cases[] = {
      {{"--dir", dir.string(), "--components", "sc,pos", "--server", "10.0.0.9\r\n[DBINFO]\r\nServerName=evil"},
       "--server"},
      {{"--dir", dir.string() + "\nx", "--components", "sc,pos"}, "--dir"},
      {{"--dir", dir.string(), "--components", "sc,pos\r"}, "--components"},
      {{"--dir", dir.string(), "--edition", "HQ\t", "--components", "sc"}, "--edition"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    std::vector<std::string> args{Installer.string(), "--silent"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Run(args), 2);
    const auto lines = Lines(Err());
    ASSERT_EQ(lines.size(), 1u) << Err();
    EXPECT_EQ(lines[0], "kitsetup: " + std::string(c.option) + " holds a control character");
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(fs::is_empty(Temp.Path() / "tmp"));
  }
}

// An unattended install into a folder with files of its own and no earlier
// install (its install.dl) would mix the two, and an uninstall would later
// delete what it lists there: refused unless --force says so.
TEST_F(KitsetupPayloadTest, AFolderWithOtherFilesNeedsForce) {
  const struct {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> options;
    int exitCode;
  } cases[] = {
      {"others", {"notes.txt"}, {}, 2},
      {"others-forced", {"notes.txt"}, {"--force"}, 0},
      {"earlier-install", {"notes.txt", "install.dl"}, {}, 0},
      {"empty", {}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = Temp.Path() / c.name;
    fs::create_directories(dir);
    for (const auto& file : c.files) ziptest::WriteFile(dir / file, "kept");
    EXPECT_EQ(Install(dir, "sc,pos", {}, c.options), c.exitCode) << Err();
    EXPECT_EQ(fs::exists(dir / "DINE.exe"), c.exitCode == 0);
    if (!c.files.empty()) {
      EXPECT_EQ(ReadFile(dir / "notes.txt"), "kept");
    }
    if (c.exitCode != 0) {
      const auto lines = Lines(Err());
      ASSERT_EQ(lines.size(), 1u) << Err();
      EXPECT_NE(lines[0].find("--force"), std::string::npos) << lines[0];
      EXPECT_NE(lines[0].find(dir.string()), std::string::npos) << lines[0];
    }
  }
  // As root a fault here would write into /, so the root folder is tried
  // only as another account (--force does not open it either).
  if (geteuid() != 0) {
    EXPECT_EQ(Install("/", "sc,pos", {}, {"--force"}), 2);
    EXPECT_EQ(Lines(Err()).size(), 1u) << Err();
  }
}

// SIGINT, SIGTERM or SIGHUP during the extraction of a large entry: the run
// ends non-zero with one line saying so, the entry is abandoned (no hidden
// partial file) or whole, and the work folder is gone.
TEST_F(KitsetupPayloadTest, ASignalEndsTheInstallCleanly) {
  constexpr std::uintmax_t kLarge = 256u << 20;
  const fs::path large = Temp.Path() / "large";
  fs::create_directories(large);
  { std::ofstream(large / "large.bin", std::ios::binary); }
  fs::resize_file(large / "large.bin", kLarge);  // zeros: a small archive, a long extraction
  ziptest::WritePayloadResource(large, Temp.Path() / "package" / "C0", kPayloadPassword);
  fs::remove_all(large);
  Repack(ReadFile(Temp.Path() / "package" / "CEND"));

  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // A signal this process ignores is ignored by the installer too (nohup).
    struct sigaction inherited {};
    sigaction(signal, nullptr, &inherited);
    if (inherited.sa_handler == SIG_IGN) continue;
    SCOPED_TRACE(signal);
    const fs::path dir = Temp.Path() / ("app-" + std::to_string(signal));
    const pid_t child = Start({Installer.string(), "--silent", "--dir", dir.string(), "--components", "sc,pos"});
    bool seen = false;
    for (int i = 0; i < 60000 && !seen; ++i) {
      seen = !TemporaryFilesUnder(dir).empty();
      if (!seen) usleep(1000);
    }
    ASSERT_TRUE(seen) << "the extraction of large.bin was never seen";
    kill(child, signal);
    const int code = WaitFor(child, std::chrono::seconds(60));

    EXPECT_EQ(TemporaryFilesUnder(dir), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(Temp.Path() / "tmp"));  // the work folder with its archive copy
    EXPECT_TRUE(!fs::exists(dir / "large.bin") || fs::file_size(dir / "large.bin") == kLarge);
    EXPECT_FALSE(fs::exists(dir / "install.dl"));
    EXPECT_EQ(code, 128 + signal) << Err();
    const auto lines = Lines(Err());
    ASSERT_EQ(lines.size(), 1u) << Err();
    EXPECT_EQ(lines[0].rfind("kitsetup: ", 0), 0u);
  }
}

// A run killed outright (nothing can be caught) leaves its entry's
// temporary file; running the installer again (the folder now needs
// --force: it holds no install log yet) leaves exactly what an install that
// was never interrupted leaves.
TEST_F(KitsetupPayloadTest, RerunAfterAKillLeavesWhatAnUninterruptedInstallLeaves) {
  const fs::path large = Temp.Path() / "large";
  fs::create_directories(large);
  { std::ofstream(large / "large.bin", std::ios::binary); }
  fs::resize_file(large / "large.bin", 256u << 20);
  ziptest::WriteFile(large / "small.txt", "small");
  ziptest::WritePayloadResource(large, Temp.Path() / "package" / "C0", kPayloadPassword);
  fs::remove_all(large);
  Repack(ReadFile(Temp.Path() / "package" / "CEND"));
  const auto installed = [](const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(dir)) {
      // The sums are of files that name their folder, and the first install
      // also made the shell folders: the two installs' sums differ there.
      if (!item.is_regular_file() || item.path().filename() == "install.sums") continue;
      std::string bytes = item.file_size() > (1u << 20) ? std::to_string(item.file_size()) : ReadFile(item.path());
      for (size_t at; (at = bytes.find(dir.string())) != std::string::npos;) bytes.replace(at, dir.string().size(), "<dir>");
      files[fs::relative(item.path(), dir).string()] = bytes;
    }
    return files;
  };

  const fs::path whole = Temp.Path() / "whole";
  ASSERT_EQ(Install(whole, "sc,pos"), 0) << Err();
  const fs::path killed = Temp.Path() / "killed";
  const pid_t child = Start({Installer.string(), "--silent", "--dir", killed.string(), "--components", "sc,pos",
                             "--edition", "HQ", "--server", "10.0.0.9"});
  bool seen = false;
  for (int i = 0; i < 60000 && !seen; ++i) {
    seen = !TemporaryFilesUnder(killed).empty();
    if (!seen) usleep(1000);
  }
  ASSERT_TRUE(seen) << "the extraction of large.bin was never seen";
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  ASSERT_FALSE(TemporaryFilesUnder(killed).empty());

  ASSERT_EQ(Install(killed, "sc,pos", {}, {"--force"}), 0) << Err();
  EXPECT_EQ(TemporaryFilesUnder(killed), std::vector<std::string>{});
  EXPECT_EQ(installed(killed), installed(whole));
}

// An installer file cut short or with bytes appended carries no readable
// package: one line says the file is damaged, before anything is created.
TEST_F(KitsetupPayloadTest, ADamagedInstallerFileCreatesNothing) {
  const std::string whole = ReadFile(Installer);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"truncated", whole.substr(0, whole.size() - 1000)},
      {"appended", whole + "downloaded twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path damaged = Temp.Path() / c.name;
    ziptest::WriteFile(damaged, c.bytes);
    fs::permissions(damaged, fs::perms::owner_all);
    const fs::path dir = Temp.Path() / "app";

    EXPECT_EQ(Run({damaged.string(), "--silent", "--dir", dir.string(), "--components", "sc,pos"}), 1);

    const auto lines = Lines(Err());
    ASSERT_EQ(lines.size(), 1u) << Err();
    EXPECT_EQ(lines[0], "kitsetup: the installer file is damaged (cut short or with bytes added); obtain it again");
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(fs::is_empty(Temp.Path() / "tmp"));
  }
}

// An install folder that is a file, lies under a file, or cannot be
// written: refused first, with one line and exit 2, nothing changed.
TEST_F(KitsetupPayloadTest, AnUnusableInstallFolderIsRefusedFirst) {
  const fs::path file = Temp.Path() / "file";
  ziptest::WriteFile(file, "a file");
  const fs::path readOnly = Temp.Path() / "read-only";
  fs::create_directories(readOnly);
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
  struct TCase {
    fs::path dir;
    const char* cause;
  };
  std::vector<TCase> cases = {{file, "is a file"}, {file / "app", "a file is in its place"}};
  // Permissions do not stop root.
  if (geteuid() != 0) {
    cases.push_back({readOnly, "is read-only"});
    cases.push_back({readOnly / "app", "read-only"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir.string());
    EXPECT_EQ(Install(c.dir, "sc,pos"), 2);
    const auto lines = Lines(Err());
    ASSERT_EQ(lines.size(), 1u) << Err();
    EXPECT_EQ(lines[0].rfind("kitsetup: ", 0), 0u);
    EXPECT_NE(lines[0].find(c.cause), std::string::npos) << lines[0];
    EXPECT_EQ(ReadFile(file), "a file");
    EXPECT_TRUE(fs::is_empty(readOnly));
    EXPECT_TRUE(fs::is_empty(Temp.Path() / "tmp"));
  }
  fs::permissions(readOnly, fs::perms::owner_all);
}

TEST_F(KitsetupTest, HelpPrintsTheUsage) {
  EXPECT_EQ(Run({Installer.string(), "--help"}), 0) << Err();
  const std::string out = ReadFile(Temp.Path() / "out");
  for (const char* part : {"--silent --dir DIR", "--components", "--server HOST", "--force", "--help"})
    EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
  EXPECT_EQ(Err(), "");
}
