// The built installer run as root over an install folder that another
// account controls: links, hard links and named pipes planted where the
// install writes or reads its files, and a payload folder swapped for a link
// to a folder outside. Everything happens in the test's scratch folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "installer/CopyInstallFiles.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TTempDir.h"
#include "ZipTestArchives.h"

namespace fs = std::filesystem;

namespace {

// The account that owns the install folder and plants things in it.
constexpr uid_t kOtherAccount = 65534;
// Far beyond what an install of this small package takes; a run that
// waits on a pipe is killed and reported at this limit.
constexpr std::chrono::seconds kRunLimit{20};

const char kBackOffice[] = "back office program";
const char kDeepFile[] = "deep file";

class InstallFolderLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path package = Temp.Path() / "package";
    const fs::path sc = Temp.Path() / "c0";
    const fs::path pos = Temp.Path() / "c1";
    ziptest::WriteFile(sc / "DINE.exe", kBackOffice);
    ziptest::WriteFile(sc / "DINE.ini", "[DBINFO]\r\nServerName=old\r\n");
    ziptest::WriteFile(sc / "data" / "sub" / "deep.txt", kDeepFile);
    ziptest::WriteFile(pos / "DINEPOS.exe", "pos program");
    fs::create_directories(package);
    fs::create_directories(Temp.Path() / "tmp");
    fs::create_directories(Outside);
    ziptest::WritePayloadResource(sc, package / "C0", kPayloadPassword);
    ziptest::WritePayloadResource(pos, package / "C1", kPayloadPassword);
    ziptest::WriteFile(package / "uidefdb", "database");
    std::ofstream(package / "CEND", std::ios::binary)
        << "[InstallFiles]\r\nFileCount=2\r\nfTotalFiles=4\r\n[FileDest]\r\nC0=ApplicationDir\r\nC1=ApplicationDir\r\n"
           "[FileType]\r\nC0=SCData\r\nC1=POSData\r\n[BaseInfo]\r\nfAppSimpleName=餐饮\r\nfAppName=餐饮管理系统\r\n"
           "fAppExe=DINE.exe\r\nfAppExe1=DINEPOS.exe\r\nfAppType=DINE\r\n";
    ASSERT_EQ(Run({KITPACK_PATH, package.string(), Installer.string()}), 0) << Err();
  }

  // Runs a program with every folder an install touches inside the
  // scratch folder.
  int Run(const std::vector<std::string>& args) {
    const fs::path& t = Temp.Path();
    const pid_t child = Spawn(args, "/dev/null", t / "out", t / "err",
                              {"TMPDIR=" + (t / "tmp").string(), "HOME=" + t.string(),
                               "XDG_DATA_HOME=" + (t / "data").string(), "XDG_CONFIG_HOME=" + (t / "config").string(),
                               "XDG_DATA_DIRS=" + (t / "data").string(), "XDG_CONFIG_DIRS=" + (t / "config").string(),
                               "SUDO_USER=", "KITSETUP_WINDOWS_DIR=" + (t / "win").string(),
                               "KITSETUP_SYSTEM_DIR=" + (t / "sys").string(),
                               "KITSETUP_REGISTRY_ROOT=" + (t / "registry").string(), "DISPLAY=", "WAYLAND_DISPLAY=",
                               "QT_QPA_PLATFORM="});
    return WaitFor(child, kRunLimit);
  }
  int Install(const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{Installer.string(), "--silent", "--dir", Dir.string(), "--components", "sc,pos"};
    args.insert(args.end(), options.begin(), options.end());
    return Run(args);
  }
  int Uninstall() { return Run({Installer.string(), "--uninstall", "--silent", "--dir", Dir.string()}); }
  std::string Err() { return ReadFile(Temp.Path() / "err"); }

  // The install folder as its user would have it: the account's own.
  void HandOverInstallFolder() {
    for (const auto& entry : fs::recursive_directory_iterator(Dir)) lchown(entry.path().c_str(), kOtherAccount, kOtherAccount);
    chown(Dir.c_str(), kOtherAccount, kOtherAccount);
  }
  // A file outside the install folder that belongs to the other account.
  fs::path OutsideFile(const std::string& name, const std::string& content) {
    const fs::path path = Outside / name;
    ziptest::WriteFile(path, content);
    chmod(path.c_str(), 0600);
    chown(path.c_str(), kOtherAccount, kOtherAccount);
    return path;
  }
  void Plant(const fs::path& path, const fs::path& target) {
    fs::remove_all(path);
    fs::create_symlink(target, path);
    lchown(path.c_str(), kOtherAccount, kOtherAccount);
  }
  void PlantPipe(const fs::path& path) {
    fs::remove_all(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
  }

  TTempDir Temp;
  fs::path Installer = Temp.Path() / "setup";
  fs::path Dir = Temp.Path() / "app";
  fs::path Outside = Temp.Path() / "outside";
};

struct stat Lstat(const fs::path& path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return info;
}

bool IsRegular(const fs::path& path) { return fs::is_regular_file(fs::symlink_status(path)); }

}  // namespace

// The designed files and an installed file replaced by links to the other
// account's files, and an installed file that is a hard link to one: the
// reinstall puts its own files in their place and leaves every outside file
// as it was (content, mode, owner).
TEST_F(InstallFolderLinksTest, AReinstallReplacesPlantedLinksAndNeverWritesThroughThem) {
  ASSERT_EQ(Install(), 0) << Err();
  HandOverInstallFolder();
  std::vector<fs::path> outside;
  for (const char* name : {"install.dl", "install.sums", "kitsetup", "DINE.exe"}) {
    outside.push_back(OutsideFile(std::string(name) + ".target", std::string("the other account's ") + name));
    Plant(Dir / name, outside.back());
  }
  outside.push_back(OutsideFile("hard.target", "the other account's hard link"));
  fs::remove(Dir / "DINE.ini");
  ASSERT_EQ(link(outside.back().c_str(), (Dir / "DINE.ini").c_str()), 0);

  // install.dl is no longer an install of this one: --force says go on.
  ASSERT_EQ(Install({"--force"}), 0) << Err();

  for (const fs::path& file : outside) {
    const std::string name = file.filename().string();
    EXPECT_EQ(ReadFile(file).rfind("the other account's ", 0), 0u) << name << ": " << ReadFile(file).substr(0, 40);
    EXPECT_EQ(Lstat(file).st_mode & 07777, 0600u) << name;
    EXPECT_EQ(Lstat(file).st_uid, kOtherAccount) << name;
  }
  EXPECT_EQ(Lstat(outside.back()).st_nlink, 1u);
  for (const char* name : {"install.dl", "install.sums", "kitsetup", "DINE.exe", "DINE.ini"}) {
    EXPECT_TRUE(IsRegular(Dir / name)) << name;
    EXPECT_EQ(Lstat(Dir / name).st_uid, 0u) << name;
  }
  EXPECT_NE(ReadFile(Dir / "install.dl").find("DINE.exeN"), std::string::npos);
  EXPECT_NE(ReadFile(Dir / "install.sums").find("DINE.exe"), std::string::npos);
  EXPECT_EQ(ReadFile(Dir / "DINE.exe"), kBackOffice);
  EXPECT_NE(ReadFile(Dir / "DINE.ini").find("[DBINFO]"), std::string::npos);
  EXPECT_EQ(Lstat(Dir / "kitsetup").st_mode & 07777, 0755u);
  EXPECT_GT(Lstat(Dir / "kitsetup").st_size, 100000);
}

// A payload folder, or one inside it, swapped for a link to a folder
// outside: the install makes a real folder in its place and writes nothing
// into the outside folder.
TEST_F(InstallFolderLinksTest, AFolderLinkIsNeverFollowedOutOfTheInstallFolder) {
  for (const char* swapped : {"data", "data/sub"}) {
    SCOPED_TRACE(swapped);
    fs::remove_all(Dir);
    fs::remove_all(Outside);
    fs::create_directories(Outside / "folder");
    ziptest::WriteFile(Outside / "folder" / "mine.txt", "the other account's file");
    ASSERT_EQ(Install(), 0) << Err();
    HandOverInstallFolder();
    Plant(Dir / swapped, Outside / "folder");

    EXPECT_EQ(Install(), 0) << Err();
    std::vector<std::string> outsideNow;
    for (const auto& entry : fs::recursive_directory_iterator(Outside)) outsideNow.push_back(entry.path().string());
    EXPECT_EQ(outsideNow, (std::vector<std::string>{(Outside / "folder").string(), (Outside / "folder" / "mine.txt").string()}));
    EXPECT_EQ(ReadFile(Outside / "folder" / "mine.txt"), "the other account's file");
    EXPECT_FALSE(fs::is_symlink(Dir / swapped));
    EXPECT_EQ(ReadFile(Dir / "data" / "sub" / "deep.txt"), kDeepFile);
  }
}

// A folder whose only entry is an install.dl that is no regular file holds
// no earlier install: it needs --force, and whatever a link points at is
// left as it was.
TEST_F(InstallFolderLinksTest, AnInstallLogThatIsNoRegularFileIsNoEarlierInstall) {
  const struct {
    const char* what;
    int forcedExitCode;  // a folder cannot be replaced by the log
  } cases[] = {{"link", 0}, {"pipe", 0}, {"folder", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    const fs::path target = OutsideFile("log.target", "the other account's log");
    const std::string what = c.what;
    if (what == "link") Plant(Dir / "install.dl", target);
    if (what == "pipe") PlantPipe(Dir / "install.dl");
    if (what == "folder") fs::create_directories(Dir / "install.dl");

    EXPECT_EQ(Install(), 2) << Err();
    EXPECT_NE(Err().find("--force"), std::string::npos) << Err();
    EXPECT_EQ(Install({"--force"}), c.forcedExitCode) << Err();
    if (c.forcedExitCode == 0) EXPECT_TRUE(IsRegular(Dir / "install.dl"));
    else EXPECT_NE(Err().find("install.dl"), std::string::npos) << Err();
    EXPECT_EQ(ReadFile(target), "the other account's log");
    EXPECT_EQ(Lstat(target).st_mode & 07777, 0600u);
  }
}

// A named pipe where the install or the uninstall expects a regular file:
// each run ends on its own with its usual result, none waits for a writer.
// The install replaces the pipe; the uninstall passes it over (kept and
// listed as changed, or, in place of the log, no install to remove).
TEST_F(InstallFolderLinksTest, NamedPipesNeverHoldUpInstallOrUninstall) {
  for (const char* name : {"Install.in", "PosUiDef.db", "install.dl", "install.sums", "kitsetup", "DINE.exe"}) {
    SCOPED_TRACE(name);
    fs::remove_all(Dir);
    ASSERT_EQ(Install(), 0) << Err();
    PlantPipe(Dir / name);
    EXPECT_EQ(Install({"--force"}), 0) << Err();
    EXPECT_TRUE(IsRegular(Dir / name));

    PlantPipe(Dir / name);
    const int uninstalled = Uninstall();
    EXPECT_TRUE(uninstalled == 0 || uninstalled == 3) << uninstalled << Err();
    EXPECT_FALSE(ReadFile(Temp.Path() / "out").empty() && Err().empty());
  }
}
