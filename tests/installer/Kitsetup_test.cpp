// The unattended installer run as a process from a packed installer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/GbkText.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TTempDir.h"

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
                          "KITSETUP_WINDOWS_DIR=" + (Temp.Path() / "win").string(),
                          "KITSETUP_SYSTEM_DIR=" + (Temp.Path() / "sys").string()}),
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
      {{"--silent", "--dir", dir.string(), "--components", "pos,padmon"}, 2, "padmon needs sc"},
      {{"--silent", "--dir", dir.string(), "--components", "sc,autorun"}, 2, "autorun needs pos"},
      {{"--silent", "--dir", dir.string(), "--components", "sc,frobnicate"}, 2, "frobnicate"},
      {{"--silent", "--dir", dir.string()}, 1, "没有选择任何系统，无法安装。"},
      {{"--silent", "--dir", dir.string(), "--components", "autorun"}, 2, "autorun needs pos"},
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
