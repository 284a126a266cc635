// The Debian packages made by cpack from this build: their fields, the files
// they install (unpacked with dpkg-deb into a scratch root), the unit and
// the settings file they ship, their maintainer scripts, and the packaged
// program without and with the windows plugin. Also where a program keeps
// its files by the folder it is installed in.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/THubsvcSettings.h"
#include "host/TSystemdUnit.h"
#include "host/WindowMode.h"
#include "platform/GbkText.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TProgramRun.h"
#include "tests/common/TScopedVariable.h"
#include "tests/common/TTempDir.h"

namespace fs = std::filesystem;

namespace {

const std::string kVersion = HUBSVC_VERSION;
const std::string kHeadlessPackage = "hubsvc_" + kVersion + "_amd64.deb";
const std::string kWindowsPackage = "hubsvc-windows_" + kVersion + "_amd64.deb";

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool WaitUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < 600; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Both packages, made afresh into a scratch folder, each unpacked into a
// scratch root of its own.
class DebianPackage : public testing::Test {
 protected:
  void SetUp() override {
    const TProgramRun cpack = Run({HUBSVC_CPACK, "--config", HUBSVC_CPACK_CONFIG, "-B", Packages().string()}, "cpack");
    ASSERT_EQ(cpack.Code, 0) << cpack.Out << cpack.Err;
    for (const std::string& package : {kHeadlessPackage, kWindowsPackage}) {
      ASSERT_TRUE(fs::exists(Packages() / package)) << cpack.Out;
      const TProgramRun unpack = Run({"/usr/bin/dpkg-deb", "-x", (Packages() / package).string(),
                                      RootOf(package).string()}, "unpack");
      ASSERT_EQ(unpack.Code, 0) << unpack.Err;
    }
  }

  TProgramRun Run(const std::vector<std::string>& args, const std::string& name) const {
    return RunProgram(args, Folder.Path() / name);
  }

  std::string Field(const std::string& package, const std::string& field) const {
    return Run({"/usr/bin/dpkg-deb", "-f", (Packages() / package).string(), field}, "field").Out;
  }

  fs::path Packages() const { return Folder.Path() / "packages"; }
  fs::path RootOf(const std::string& package) const { return Folder.Path() / ("root-" + package); }
  fs::path Headless(const std::string& path) const { return RootOf(kHeadlessPackage) / path; }

  TTempDir Folder;
};

TEST_F(DebianPackage, HeadlessPackageDependsOnNoWindowSystem) {
  const std::string depends = Lower(Field(kHeadlessPackage, "Depends"));
  for (const char* library : {"qt", "libx11", "xcb", "libgl", "wayland", "fontconfig", "libice", "libsm"}) {
    EXPECT_EQ(depends.find(library), std::string::npos) << library << " in " << depends;
  }
  // What postinst runs, and libraries dpkg-shlibdeps found.
  EXPECT_NE(depends.find("adduser"), std::string::npos) << depends;
  EXPECT_NE(depends.find("init-system-helpers"), std::string::npos) << depends;
  EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;
  EXPECT_EQ(Field(kHeadlessPackage, "Package"), "hubsvc\n");
  EXPECT_EQ(Field(kHeadlessPackage, "Version"), kVersion + "\n");
}

TEST_F(DebianPackage, WindowsPackageDependsOnTheProgramOfItsVersionAndQt) {
  const std::string depends = Field(kWindowsPackage, "Depends");
  EXPECT_NE(depends.find("hubsvc (= " + kVersion + ")"), std::string::npos) << depends;
  EXPECT_NE(depends.find("libqt6widgets6"), std::string::npos) << depends;
  EXPECT_EQ(Field(kWindowsPackage, "Package"), "hubsvc-windows\n");
}

TEST_F(DebianPackage, FilesLandWhereTheSystemKeepsThemWithTheirModes) {
  struct {
    const char* package;
    const char* path;
    bool folder;
    mode_t mode;
  } cases[] = {
      {kHeadlessPackage.c_str(), "usr/bin/hubsvc", false, 0755},
      {kHeadlessPackage.c_str(), "usr/bin/rmo", false, 0755},
      {kHeadlessPackage.c_str(), "etc/hubsvc/hubsvc.ini", false, 0600},
      {kHeadlessPackage.c_str(), "lib/systemd/system/njhubsvc.service", false, 0644},
      {kHeadlessPackage.c_str(), "var/lib/hubsvc", true, 0750},
      {kHeadlessPackage.c_str(), "var/log/hubsvc", true, 0750},
      {kWindowsPackage.c_str(), "usr/lib/hubsvc/hubsvc-windows.so", false, 0644},
  };
  for (const auto& c : cases) {
    struct stat info {};
    ASSERT_EQ(lstat((RootOf(c.package) / c.path).c_str(), &info), 0) << c.path;
    EXPECT_EQ(S_ISDIR(info.st_mode), c.folder) << c.path;
    EXPECT_EQ(info.st_mode & 07777, c.mode) << c.path;
  }
  // The windows stay out of the headless package.
  EXPECT_FALSE(fs::exists(Headless("usr/lib/hubsvc")));
}

TEST_F(DebianPackage, UnitIsTheOneInstallWritesForTheInstalledProgram) {
  const TScopedVariable data("HUBSVC_DATA_DIR", std::nullopt);
  const TScopedVariable account("HUBSVC_SERVICE_USER", std::nullopt);
  const std::string unit = ReadFile(Headless("lib/systemd/system/njhubsvc.service"));
  EXPECT_EQ(unit, TSystemdUnit::Text("/usr/bin/hubsvc"));
  for (const char* line : {"ExecStart=\"/usr/bin/hubsvc\"\n", "User=hubsvc\n",
                           "Environment=\"HUBSVC_DATA_DIR=/var/lib/hubsvc\"\n",
                           "ReadWritePaths=\"/var/lib/hubsvc\" \"/var/log/hubsvc\" \"/etc/hubsvc/hubsvc.ini\"\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line << unit;
  }
}

TEST_F(DebianPackage, SettingsFileHoldsWhatAFirstStartWrites) {
  const fs::path written = Folder.Path() / "first-start.ini";
  THubsvcSettings().SaveSettings(Utf8ToGbk(written.string()));
  EXPECT_EQ(ReadFile(Headless("etc/hubsvc/hubsvc.ini")), ReadFile(written));
}

TEST_F(DebianPackage, MaintainerScriptsMakeTheAccountAndEnableTheUnitWithoutStartingIt) {
  const fs::path control = Folder.Path() / "control";
  ASSERT_EQ(Run({"/usr/bin/dpkg-deb", "-e", (Packages() / kHeadlessPackage).string(), control.string()}, "control")
                .Code,
            0);
  EXPECT_EQ(ReadFile(control / "conffiles"), "/etc/hubsvc/hubsvc.ini\n");
  for (const char* script : {"postinst", "prerm", "postrm"}) {
    struct stat info {};
    ASSERT_EQ(stat((control / script).c_str(), &info), 0) << script;
    EXPECT_EQ(info.st_mode & 07777, 0755u) << script;
    EXPECT_EQ(Run({"/bin/sh", "-n", (control / script).string()}, script).Code, 0) << script;
  }
  const std::string postinst = ReadFile(control / "postinst");
  for (const char* step : {"adduser --system --group --no-create-home --home /var/lib/hubsvc", "hubsvc",
                           "chown hubsvc:hubsvc /etc/hubsvc/hubsvc.ini", "chmod 0600 /etc/hubsvc/hubsvc.ini",
                           "deb-systemd-helper enable \"$unit\""}) {
    EXPECT_NE(postinst.find(step), std::string::npos) << step;
  }
  for (const char* start : {"systemctl start", "deb-systemd-invoke start", "systemctl --system start"}) {
    EXPECT_EQ(postinst.find(start), std::string::npos) << start;
  }
  const std::string postrm = ReadFile(control / "postrm");
  for (const char* step : {"deb-systemd-helper purge", "rm -rf /var/log/hubsvc", "deluser --system"}) {
    EXPECT_NE(postrm.find(step), std::string::npos) << step;
  }
}

TEST_F(DebianPackage, PackagedProgramLinksNoQt) {
  const TProgramRun ldd = Run({"/usr/bin/ldd", Headless("usr/bin/hubsvc").string()}, "ldd");
  ASSERT_EQ(ldd.Code, 0) << ldd.Err;
  const std::string libraries = Lower(ldd.Out);
  EXPECT_NE(libraries.find("libc.so"), std::string::npos) << ldd.Out;
  for (const char* library : {"qt", "libx11", "xcb", "libgl"}) {
    EXPECT_EQ(libraries.find(library), std::string::npos) << library << " in " << ldd.Out;
  }
}

// The packaged program, copied out of /usr with the settings it writes
// beside itself, on an offscreen display: headless with one line saying why
// while the plugin is missing, in the windows once it lies beside it.
TEST_F(DebianPackage, PackagedProgramOpensTheWindowsOnlyWithThePluginBesideIt) {
  const fs::path folder = Folder.Path() / "desktop";
  for (const char* sub : {"data", "run", "units"}) fs::create_directories(folder / sub);
  fs::permissions(folder / "run", fs::perms::owner_all);
  fs::copy_file(Headless("usr/bin/hubsvc"), folder / "hubsvc");
  const std::vector<std::string> environment = {
      "HUBSVC_DATA_DIR=" + (folder / "data").string(),
      "XDG_RUNTIME_DIR=" + (folder / "run").string(),
      // No service registration from the desktop start.
      "HUBSVC_SYSTEMD_UNIT_DIR=" + (folder / "units").string(),
      "HUBSVC_SYSTEMCTL=/bin/false",
      // Directories of this machine only, should the console ever register.
      "HUBSVC_DIRECTORY_HOSTS=127.0.0.1,127.0.0.2,127.0.0.3",
      "NOTIFY_SOCKET=",
      "INVOCATION_ID=",
      "DISPLAY=",
      "WAYLAND_DISPLAY=",
      "QT_QPA_PLATFORM=offscreen",
  };
  const auto start = [&](const std::string& name) {
    return Spawn({(folder / "hubsvc").string()}, "/dev/null", folder / (name + ".out"), folder / (name + ".err"),
                 environment);
  };
  const auto stop = [](pid_t pid) {
    kill(pid, SIGTERM);
    return WaitFor(pid, std::chrono::seconds(60));
  };

  const pid_t headless = start("headless");
  // The settings written on the first start switch the service off.
  const std::string switchedOff = "state service switched off";
  const bool consoleRan = WaitUntil([&] { return ReadFile(folder / "headless.out").find(switchedOff) != std::string::npos; });
  EXPECT_EQ(stop(headless), 0);
  ASSERT_TRUE(consoleRan) << ReadFile(folder / "headless.err");
  const std::string reason = ReadFile(folder / "headless.err");
  EXPECT_NE(reason.find("hubsvc: no windows, running headless: "), std::string::npos) << reason;
  EXPECT_NE(reason.find("hubsvc-windows.so"), std::string::npos) << reason;

  fs::copy_file(RootOf(kWindowsPackage) / "usr/lib/hubsvc/hubsvc-windows.so", folder / "hubsvc-windows.so");
  const pid_t windows = start("windows");
  const fs::path maps = "/proc/" + std::to_string(windows) + "/maps";
  const bool windowsLoaded = WaitUntil([&] {
    const std::string mapped = ReadFile(maps);
    return mapped.find("hubsvc-windows.so") != std::string::npos && mapped.find("libQt6Widgets") != std::string::npos;
  });
  // Still running: the plugin took its console logic from the program.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(stop(windows), 0) << ReadFile(folder / "windows.err");
  EXPECT_TRUE(windowsLoaded) << ReadFile(folder / "windows.err");
  EXPECT_EQ(ReadFile(folder / "windows.err").find("no windows"), std::string::npos);
  EXPECT_EQ(ReadFile(folder / "windows.out").find(switchedOff), std::string::npos);
}

// Where a program keeps its settings, data and logs and finds its windows,
// by the folder it runs from.
TEST(PackagedLayout, ProgramUnderUsrUsesTheSystemsFoldersAndAnyOtherItsOwn) {
  const TScopedVariable data("HUBSVC_DATA_DIR", std::nullopt);
  struct {
    const char* program;
    const char* writable;  // the unit's ReadWritePaths: data, log, settings
    const char* plugin;
  } cases[] = {
      {"/usr/bin/hubsvc", "\"/var/lib/hubsvc\" \"/var/log/hubsvc\" \"/etc/hubsvc/hubsvc.ini\"",
       "/usr/lib/hubsvc/hubsvc-windows.so"},
      {"/usr/local/bin/hubsvc", "\"/var/lib/hubsvc\" \"/var/log/hubsvc\" \"/etc/hubsvc/hubsvc.ini\"",
       "/usr/local/lib/hubsvc/hubsvc-windows.so"},
      {"/opt/pos/hubsvc", "\"/opt/pos/data\" \"/opt/pos/log\" \"/opt/pos/hubsvc.ini\"",
       "/opt/pos/hubsvc-windows.so"},
      // By whole names: not under /usr.
      {"/usrdata/hubsvc", "\"/usrdata/data\" \"/usrdata/log\" \"/usrdata/hubsvc.ini\"",
       "/usrdata/hubsvc-windows.so"},
  };
  for (const auto& c : cases) {
    const std::string unit = TSystemdUnit::Text(c.program);
    EXPECT_NE(unit.find("ReadWritePaths=" + std::string(c.writable) + "\n"), std::string::npos)
        << c.program << "\n" << unit;
    const std::string folder = fs::path(c.program).parent_path().string() + "/";
    EXPECT_EQ(WindowsPluginPathOf(folder), c.plugin) << c.program;
  }
  // The environment's data folder wins everywhere.
  const TScopedVariable configured("HUBSVC_DATA_DIR", "/srv/hq");
  EXPECT_NE(TSystemdUnit::Text("/usr/bin/hubsvc").find("ReadWritePaths=\"/srv/hq\" \"/var/log/hubsvc\""),
            std::string::npos);
}

}  // namespace
