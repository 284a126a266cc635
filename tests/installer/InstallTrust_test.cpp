// The installer run as root on a folder another account controls, and
// stopped part way: an uninstall removes only what the install made (never
// what the folder's owner added to its log), and whatever step a signal
// stops an install at, --uninstall leaves nothing of it outside the folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "installer/CopyInstallFiles.h"
#include "installer/TInstallLog.h"
#include "platform/GbkText.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TTempDir.h"
#include "ZipTestArchives.h"

namespace fs = std::filesystem;

namespace {

// An account that is not root, for the files handed over to it.
constexpr uid_t kOtherAccount = 65534;
const char kUninstallKey[] = "registry/HKEY_LOCAL_MACHINE/software/microsoft/windows/currentversion/uninstall";

// A scratch machine below a temporary folder, with a DINE package packed
// into an installer; programs run as root with all their folders in it.
// Installed as root, menu links go to data/applications, the auto-start
// link to config/autostart (the machine-wide folders), desktop links to
// Desktop.
class InstallTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "the installer's root behaviour is tested as root";
    const fs::path package = Temp.Path() / "package";
    ziptest::WriteFile(Temp.Path() / "c0" / "DINE.exe", "back office program");
    ziptest::WriteFile(Temp.Path() / "c0" / "report" / "sales.rpt", "report");
    ziptest::WriteFile(Temp.Path() / "c1" / "DINEPOS.exe", "pos program");
    fs::create_directories(package);
    ziptest::WritePayloadResource(Temp.Path() / "c0", package / "C0", kPayloadPassword);
    ziptest::WritePayloadResource(Temp.Path() / "c1", package / "C1", kPayloadPassword);
    fs::remove_all(Temp.Path() / "c0");
    fs::remove_all(Temp.Path() / "c1");
    std::ofstream(package / "CEND", std::ios::binary)
        << "[InstallFiles]\r\nFileCount=2\r\nfTotalFiles=3\r\n[FileDest]\r\nC0=ApplicationDir\r\nC1=ApplicationDir\r\n"
           "[FileType]\r\nC0=SCData\r\nC1=POSData\r\n[BaseInfo]\r\nfAppSimpleName=餐饮\r\nfAppName=餐饮管理系统\r\n"
           "fAppExe=DINE.exe\r\nfAppExe1=DINEPOS.exe\r\nfAppType=DINE\r\n";
    fs::create_directories(Temp.Path() / "tmp");
    ASSERT_EQ(Run({KITPACK_PATH, package.string(), Installer.string()}), 0) << Err();
  }

  pid_t Start(const std::vector<std::string>& args) {
    const fs::path& t = Temp.Path();
    return Spawn(args, "/dev/null", t / "out", t / "err",
                 {"TMPDIR=" + (t / "tmp").string(), "HOME=" + t.string(), "XDG_DATA_HOME=" + (t / "home-data").string(),
                  "XDG_CONFIG_HOME=" + (t / "home-config").string(), "XDG_DATA_DIRS=" + (t / "data").string(),
                  "XDG_CONFIG_DIRS=" + (t / "config").string(), "SUDO_USER=",
                  "KITSETUP_WINDOWS_DIR=" + (t / "win").string(), "KITSETUP_SYSTEM_DIR=" + (t / "sys").string(),
                  "KITSETUP_REGISTRY_ROOT=" + (t / "registry").string(), "DISPLAY=", "WAYLAND_DISPLAY=",
                  "QT_QPA_PLATFORM="});
  }
  int Run(const std::vector<std::string>& args) { return WaitFor(Start(args), std::chrono::seconds(60)); }
  int Install(const fs::path& dir) {
    return Run({Installer.string(), "--silent", "--dir", dir.string(), "--components", "sc,pos,autorun"});
  }
  // The copy the install left in the folder, as the uninstall entry runs
  // it; the built program when a stopped install left none.
  int Uninstall(const fs::path& dir) {
    const fs::path left = dir / "kitsetup";
    return Run({fs::exists(left) ? left.string() : KITSETUP_PATH, "--uninstall", "--dir", dir.string(), "--silent"});
  }
  std::string Out() { return ReadFile(Temp.Path() / "out"); }
  std::string Err() { return ReadFile(Temp.Path() / "err"); }

  // Every path below the scratch machine but the install folders, the
  // package and the programs' own files.
  std::set<std::string> Outside() {
    std::set<std::string> paths;
    for (const auto& item : fs::recursive_directory_iterator(Temp.Path())) {
      const std::string path = fs::relative(item.path(), Temp.Path()).string();
      const std::string top = path.substr(0, path.find('/'));
      if (top.rfind("app", 0) == 0 || top == "package" || top == "setup" || top == "tmp" || top == "out" || top == "err")
        continue;
      paths.insert(path);
    }
    return paths;
  }

  TTempDir Temp;
  fs::path Installer = Temp.Path() / "setup";
};

void AppendLine(const fs::path& file, const std::string& gbkLine) {
  std::ofstream(file, std::ios::binary | std::ios::app) << gbkLine << "\r\n";
}

void HandOver(const fs::path& folder) {
  ASSERT_EQ(chown(folder.c_str(), kOtherAccount, kOtherAccount), 0);
  for (const auto& item : fs::recursive_directory_iterator(folder))
    ASSERT_EQ(lchown(item.path().c_str(), kOtherAccount, kOtherAccount), 0) << item.path();
}

// Another program's menu entry and a machine-wide auto-start file that were
// there before the install; after the install the folder is handed to
// another account, which adds both to the log with their true sums, a
// folder line for the machine-wide menu folder, and names the other
// program in Install.in.
class EditedLogTest : public InstallTrustTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(InstallTrustTest::SetUp());
    ziptest::WriteFile(Locker, "[Desktop Entry]\nExec=locker\n");
    ziptest::WriteFile(OtherEntry, "[Desktop Entry]\nExec=other\n");
    Before = Outside();
    ASSERT_EQ(Install(Dir), 0) << Err();
    ASSERT_TRUE(fs::exists(Temp.Path() / "config" / "autostart" / GbkToUtf8("餐饮管理系统.desktop")));
    ASSERT_TRUE(fs::exists(Temp.Path() / kUninstallKey / GbkToUtf8("餐饮管理系统")));
  }

  void EditLog() {
    ASSERT_NO_FATAL_FAILURE(HandOver(Dir));
    int number = 900;
    for (const fs::path& planted : {Locker, OtherEntry}) {
      const std::string path = Utf8ToGbk(planted.string());
      const std::optional<TFileSum> sum = TInstallLog::SumOf(path);
      ASSERT_TRUE(sum.has_value());
      char fields[40];
      std::snprintf(fields, sizeof fields, "%llu,%08X,", static_cast<unsigned long long>(sum->Size),
                    static_cast<unsigned>(sum->Crc32));
      AppendLine(Dir / "install.dl", "File" + std::to_string(number) + "=" + path + "N");
      AppendLine(Dir / "install.sums", "File" + std::to_string(number) + "=" + fields + path);
      ++number;
    }
    AppendLine(Dir / "install.sums", "Folder=" + Utf8ToGbk((Temp.Path() / "data" / "applications").string()));
    std::string description = ReadFile(Dir / "Install.in");
    const std::string name = "fAppName=餐饮管理系统";
    description.replace(description.find(name), name.size(), "fAppName=Other");
    ziptest::WriteFile(Dir / "Install.in", description);
  }

  fs::path Dir = Temp.Path() / "app";
  fs::path Locker = Temp.Path() / "config" / "autostart" / "locker.desktop";
  fs::path OtherEntry = Temp.Path() / "data" / "applications" / "Other" / "other.desktop";
  std::set<std::string> Before;
};

}  // namespace

// Root kept its own record of the install: the uninstall follows it, takes
// away all the install made (links, menu folder, entry) and lists the
// added lines, deleting nothing they name.
TEST_F(EditedLogTest, TheRecordRootKeptDecidesWhatGoes) {
  ASSERT_NO_FATAL_FAILURE(EditLog());

  EXPECT_EQ(Uninstall(Dir), 0) << Err();

  EXPECT_EQ(Outside(), Before);
  EXPECT_EQ(ReadFile(Locker), "[Desktop Entry]\nExec=locker\n");
  EXPECT_EQ(ReadFile(OtherEntry), "[Desktop Entry]\nExec=other\n");
  EXPECT_FALSE(fs::exists(Dir / "DINE.exe"));
  EXPECT_FALSE(fs::exists(Dir / "install.dl"));
  EXPECT_NE(Out().find(Locker.string() + GbkToUtf8("（不在安装时保存的记录中，拒绝删除）")), std::string::npos)
      << Out();
  EXPECT_NE(Out().find(GbkToUtf8("餐饮管理系统 已卸载。")), std::string::npos) << Out();
}

// Without a record (an install from before there were records), a log
// another account can change removes nothing outside the install folder:
// the files inside go, the rest stays and the uninstall says why, keeping
// the log. Installing again as root and uninstalling then removes it all.
TEST_F(EditedLogTest, WithoutARecordALogAnotherAccountCanChangeRemovesNothingOutside) {
  fs::remove_all(Temp.Path() / "registry" / "HKEY_LOCAL_MACHINE" / "software" / "kitsetup");
  ASSERT_NO_FATAL_FAILURE(EditLog());
  const std::set<std::string> installed = Outside();

  EXPECT_EQ(Uninstall(Dir), 1) << Out();

  EXPECT_EQ(Outside(), installed);
  EXPECT_FALSE(fs::exists(Dir / "DINE.exe"));
  EXPECT_FALSE(fs::exists(Dir / "report" / "sales.rpt"));
  EXPECT_TRUE(fs::exists(Dir / "install.dl"));
  EXPECT_NE(Err().find(GbkToUtf8("可被其他账户改动")), std::string::npos) << Err();
  EXPECT_NE(Err().find(Locker.string() + GbkToUtf8("（安装记录可被其他账户改动，拒绝删除）")), std::string::npos)
      << Err();

  // The shell folders and the registry store the first install made are
  // no longer known to be its own: they stay, empty.
  ASSERT_EQ(Install(Dir), 0) << Err();
  EXPECT_EQ(Uninstall(Dir), 0) << Err();
  const std::set<std::string> after = Outside();
  for (const std::string& path : Before) EXPECT_EQ(after.count(path), 1u) << path;
  for (const std::string& path : after) {
    if (Before.count(path) == 0) {
      EXPECT_TRUE(fs::is_empty(Temp.Path() / path)) << path;
    }
  }
}

// A signal at each step the install announces, then --uninstall, or an
// install run again to its end and then --uninstall: nothing of the
// install stays outside its folder.
TEST_F(InstallTrustTest, AnInstallStoppedAtAnyStepIsRemovedByUninstall) {
  const std::set<std::string> before = Outside();
  const char* steps[] = {"正在抽取安装文件...", "正在复制安装文件...",   "正在更新系统...",
                         "正在注册系统信息...", "正在建立程序快捷方式...", "正在完成系统安装."};
  int number = 0;
  for (const char* step : steps) {
    for (const bool rerun : {false, true}) {
      SCOPED_TRACE(GbkToUtf8(step) + (rerun ? " then a rerun" : ""));
      const fs::path dir = Temp.Path() / ("app" + std::to_string(++number));
      const pid_t child = Start({Installer.string(), "--silent", "--dir", dir.string(), "--components", "sc,pos,autorun"});
      bool seen = false;
      for (int i = 0; i < 60000 && !seen; ++i) {
        seen = Out().find(GbkToUtf8(step)) != std::string::npos;
        if (!seen) usleep(1000);
      }
      kill(child, SIGTERM);
      const int code = WaitFor(child, std::chrono::seconds(60));
      ASSERT_TRUE(seen) << Out();
      // The last step may be past its last check when the signal comes.
      EXPECT_TRUE(code == 128 + SIGTERM || code == 0) << code << " " << Err();
      if (rerun) {
        ASSERT_EQ(Run({Installer.string(), "--silent", "--dir", dir.string(), "--components", "sc,pos,autorun",
                       "--force"}),
                  0)
            << Err();
      }
      const int uninstalled = Uninstall(dir);
      EXPECT_TRUE(uninstalled == 0 || uninstalled == 3) << uninstalled << " " << Out() << Err();
      EXPECT_EQ(Outside(), before);
    }
  }
}
