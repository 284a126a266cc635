// The unattended installer run as a process from a packed installer.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <sstream>

#include "installer/CopyInstallFiles.h"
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
  int Run(const std::vector<std::string>& args) {
    return WaitFor(Spawn(args, "/dev/null", Temp.Path() / "out", Temp.Path() / "err",
                         {"TMPDIR=" + (Temp.Path() / "tmp").string(), "HOME=" + Temp.Path().string(),
                          "XDG_DATA_HOME=" + (Temp.Path() / "data").string(),
                          "XDG_CONFIG_HOME=" + (Temp.Path() / "config").string(),
                          "XDG_DATA_DIRS=" + (Temp.Path() / "data").string(),
                          "XDG_CONFIG_DIRS=" + (Temp.Path() / "config").string(), "SUDO_USER=",
                          "KITSETUP_WINDOWS_DIR=" + (Temp.Path() / "win").string(),
                          "KITSETUP_SYSTEM_DIR=" + (Temp.Path() / "sys").string(),
                          "KITSETUP_REGISTRY_ROOT=" + (Temp.Path() / "registry").string()}),
                   std::chrono::seconds(60));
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
    // zip names its archives *.zip; the packer takes the resources' names.
    ziptest::InfoZip(sc, package / "C0.zip", {"."}, kPayloadPassword);
    ziptest::InfoZip(pos, package / "C1.zip", {"."}, kPayloadPassword);
    fs::rename(package / "C0.zip", package / "C0");
    fs::rename(package / "C1.zip", package / "C1");
    std::ofstream(package / "CEND", std::ios::binary)
        << "[InstallFiles]\r\nFileCount=2\r\nfTotalFiles=7\r\n[FileDest]\r\nC0=ApplicationDir\r\nC1=ApplicationDir\r\n"
           "[FileType]\r\nC0=SCData\r\nC1=POSData\r\n[BaseInfo]\r\nfAppSimpleName=餐饮\r\nfAppName=餐饮管理系统\r\n"
           "fAppExe=DINE.exe\r\nfAppExe1=DINEPOS.exe\r\nfAppType=DINE\r\nfAppCompany=助力餐饮\r\n";
    Installer = Temp.Path() / "setup";
    ASSERT_EQ(Run({KITPACK_PATH, package.string(), Installer.string()}), 0);
  }

  int Install(const fs::path& dir, const std::string& components) {
    return Run({Installer.string(), "--silent", "--dir", dir.string(), "--edition", "HQ", "--components", components,
                "--server", "10.0.0.9"});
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
