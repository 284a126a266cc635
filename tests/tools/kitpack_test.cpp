// The packer run as a process: it refuses, naming the archive, a package
// whose payload the installer could not use on a user's machine, keeps
// paths as the bytes given, and what it packs installs.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "installer/CopyInstallFiles.h"
#include "platform/GbkText.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TTempDir.h"
#include "ZipTestArchives.h"

namespace fs = std::filesystem;

namespace {

const char kDescription[] =
    "[InstallFiles]\r\nFileCount=1\r\nfTotalFiles=2\r\n[FileDest]\r\nC0=ApplicationDir\r\n[FileType]\r\nC0=SCData\r\n"
    "[BaseInfo]\r\nfAppName=Test\r\nfAppType=OTHER\r\n";

class KitpackTest : public ::testing::Test {
 protected:
  // A package folder with the description and no archive yet, and the
  // files its archive C0 is made of.
  fs::path MakePackage(const fs::path& package) {
    ziptest::WriteFile(package / "CEND", kDescription);
    const fs::path payload = Temp.Path() / "payload";
    ziptest::WriteFile(payload / "DINE.exe", "back office program");
    ziptest::WriteFile(payload / "report" / "sales.rpt", "report");
    return payload;
  }

  // Runs a program with the test's own folders in the environment, so that
  // an install writes nothing outside them.
  int Run(const std::vector<std::string>& args) {
    const std::vector<std::string> environment = {
        "TMPDIR=" + (Temp.Path() / "tmp").string(), "HOME=" + Temp.Path().string(),
        "XDG_DATA_HOME=" + (Temp.Path() / "data").string(), "XDG_CONFIG_HOME=" + (Temp.Path() / "config").string(),
        "XDG_DATA_DIRS=" + (Temp.Path() / "data").string(), "XDG_CONFIG_DIRS=" + (Temp.Path() / "config").string(),
        "SUDO_USER=", "KITSETUP_WINDOWS_DIR=" + (Temp.Path() / "win").string(),
        "KITSETUP_SYSTEM_DIR=" + (Temp.Path() / "sys").string(),
        "KITSETUP_REGISTRY_ROOT=" + (Temp.Path() / "registry").string(), "DISPLAY=", "WAYLAND_DISPLAY=",
        "QT_QPA_PLATFORM="};
    fs::create_directories(Temp.Path() / "tmp");
    return WaitFor(Spawn(args, "/dev/null", Temp.Path() / "out", Temp.Path() / "err", environment),
                   std::chrono::seconds(60));
  }
  std::string Out() { return ReadFile(Temp.Path() / "out"); }
  std::string Err() { return ReadFile(Temp.Path() / "err"); }

  TTempDir Temp;
};

// Each package holds one archive the installer would fail on; the packer
// exits 2 with a line naming it and writes no installer.
TEST_F(KitpackTest, RefusesArchivesTheInstallerCannotUse) {
  using ziptest::WriteFile;
  const std::string utf8Password = GbkToUtf8(kPayloadPassword);
  const struct {
    const char* what;
    std::function<void(const fs::path& package, const fs::path& payload)> makeArchive;
    const char* refused;  // the file the message names
    const char* reason;
  } cases[] = {
      {"no ZIP", [](const fs::path& package, const fs::path&) { WriteFile(package / "C0", "MZ not an archive"); },
       "C0", "no ZIP"},
      {"empty", [](const fs::path& package, const fs::path&) { WriteFile(package / "C0", ""); }, "C0", "empty"},
      {"password typed in a UTF-8 shell",
       [&](const fs::path& package, const fs::path& payload) {
         ziptest::WritePayloadResource(payload, package / "C0", utf8Password);
       },
       "C0", "UTF-8"},
      {"only C0.zip as zip names it",
       [](const fs::path& package, const fs::path& payload) {
         ziptest::InfoZip(payload, package / "C0.zip", {"."}, kPayloadPassword);
       },
       "C0.zip", "C0"},
      {"an entry climbing out of the install folder",
       [](const fs::path& package, const fs::path&) {
         ziptest::LibZip(package / "C0", {{"DINE.exe", "program", true}, {"../escape.txt", "evil", true}},
                         kPayloadPassword);
       },
       "C0", "../escape.txt"},
      {"a line break in an entry name, which would add lines to the install log",
       [](const fs::path& package, const fs::path&) {
         ziptest::LibZip(package / "C0", {{"readme\r\nFile0=/etc/important.conf\r\nx.txt", "text", true}},
                         kPayloadPassword);
       },
       "C0", "readme"},
      // 122 GBK characters: 244 bytes as stored, 364 as the UTF-8 name on
      // disk, more than a file name may hold.
      {"a name too long on disk",
       [](const fs::path& package, const fs::path&) {
         std::string name;
         for (int i = 0; i < 120; ++i) name += "长";
         ziptest::LibZip(package / "C0", {{name + ".txt", "text", true}}, kPayloadPassword);
       },
       "C0", "too long"},
      {"a path too long on disk with a reasonable install folder",
       [](const fs::path& package, const fs::path&) {
         std::string name;
         for (int i = 0; i < 16; ++i) name += std::string(200, 'd') + "/";
         ziptest::LibZip(package / "C0", {{name + "x.txt", "text", true}}, kPayloadPassword);
       },
       "C0", "too long"},
      {"an entry that is a file and the folder of another",
       [](const fs::path& package, const fs::path&) {
         ziptest::LibZip(package / "C0", {{"conf", "a file", true}, {"conf/x.txt", "in a folder", true}},
                         kPayloadPassword);
       },
       "C0", "both a file and the folder of other entries: conf"},
      {"a file where a folder entry stands",
       [](const fs::path& package, const fs::path&) {
         ziptest::LibZip(package / "C0", {{"conf/", "", true}, {"conf", "a file", true}}, kPayloadPassword);
       },
       "C0", "both a file and the folder of other entries: conf"},
      {"damaged data",
       [](const fs::path& package, const fs::path&) {
         ziptest::LibZip(package / "C0", {{"DINE.exe", "program bytes", false, 0100644, 1588748890, ZIP_CM_STORE}},
                         "");
         std::string bytes = ziptest::ReadFile(package / "C0");
         bytes[bytes.find("program bytes")] = 'P';
         WriteFile(package / "C0", bytes);
       },
       "C0", "DINE.exe"},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path package = Temp.Path() / ("package" + std::to_string(++number));
    c.makeArchive(package, MakePackage(package));
    const fs::path installer = Temp.Path() / ("setup" + std::to_string(number));

    EXPECT_EQ(Run({KITPACK_PATH, package.string(), installer.string()}), 2);

    const std::string err = Err();
    EXPECT_NE(err.find("kitpack: " + (package / c.refused).string() + ":"), std::string::npos) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(installer));
  }
}

// A package folder and an installer whose paths hold a character GBK lacks:
// the paths reach the system as given, and the installer installs.
TEST_F(KitpackTest, PacksAtPathsOutsideGbkAndTheInstallerInstalls) {
  const fs::path folder = Temp.Path() / "ő-dir";
  const fs::path package = folder / "pkgő";
  ziptest::WritePayloadResource(MakePackage(package), package / "C0", kPayloadPassword);
  const fs::path installer = folder / "setupő";

  ASSERT_EQ(Run({KITPACK_PATH, package.string(), installer.string()}), 0) << Err();
  EXPECT_NE(Out().find(installer.string() + ": 1 payload archive(s)"), std::string::npos) << Out();

  const fs::path dir = Temp.Path() / "app";
  ASSERT_EQ(Run({installer.string(), "--silent", "--dir", dir.string(), "--components", "sc"}), 0) << Err();
  EXPECT_EQ(ReadFile(dir / "DINE.exe"), "back office program");
  EXPECT_EQ(ReadFile(dir / "report" / "sales.rpt"), "report");
}

// Names with "." and empty parts are written in their plain form, so that
// the install log names the files the uninstall then finds and removes.
TEST_F(KitpackTest, NamesWithDotPartsInstallAndUninstallWhole) {
  const fs::path package = Temp.Path() / "package";
  MakePackage(package);
  ziptest::LibZip(package / "C0",
                  {{"./dot.txt", "dot", true}, {"sub/./one.txt", "one", true}, {"sub//two.txt", "two", true}},
                  kPayloadPassword);
  const fs::path installer = Temp.Path() / "setup";
  ASSERT_EQ(Run({KITPACK_PATH, package.string(), installer.string()}), 0) << Err();

  const fs::path dir = Temp.Path() / "app";
  ASSERT_EQ(Run({installer.string(), "--silent", "--dir", dir.string(), "--components", "sc"}), 0) << Err();
  EXPECT_EQ(ReadFile(dir / "dot.txt"), "dot");
  EXPECT_EQ(ReadFile(dir / "sub" / "one.txt"), "one");
  EXPECT_EQ(ReadFile(dir / "sub" / "two.txt"), "two");

  EXPECT_EQ(Run({(dir / "kitsetup").string(), "--uninstall", "--dir", dir.string(), "--silent"}), 0) << Err();
  EXPECT_FALSE(fs::exists(dir)) << Out();
}

TEST_F(KitpackTest, HelpPrintsTheUsage) {
  EXPECT_EQ(Run({KITPACK_PATH, "--help"}), 0);
  EXPECT_EQ(Out().rfind("usage: kitpack PACKAGE_DIR OUTPUT", 0), 0u) << Out();
  EXPECT_NE(Out().find("C0, C1"), std::string::npos) << Out();
  EXPECT_EQ(Err(), "");
}

}  // namespace
