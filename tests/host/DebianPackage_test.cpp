// The Debian packages made by cpack from this build: their fields, the files
// they install (unpacked with dpkg-deb into a scratch root), the unit and
// the settings file they ship, their maintainer scripts and daily clean-up
// run on a scratch root, their copyright, changelog and manual pages, and
// the packaged program without and with the windows plugin. Also where a
// program keeps its files by the folder it is installed in.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/THubsvcSettings.h"
#include "host/TSystemdUnit.h"
#include "host/WindowMode.h"
#include "platform/GbkText.h"
#include "platform/TDescriptor.h"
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
      {kHeadlessPackage.c_str(), "etc/cron.daily/hubsvc", false, 0755},
      {kHeadlessPackage.c_str(), "usr/share/man/man8/hubsvc.8.gz", false, 0644},
      {kHeadlessPackage.c_str(), "usr/share/man/man1/rmo.1.gz", false, 0644},
      {kHeadlessPackage.c_str(), "usr/share/doc/hubsvc/copyright", false, 0644},
      {kHeadlessPackage.c_str(), "usr/share/doc/hubsvc/changelog.gz", false, 0644},
      {kWindowsPackage.c_str(), "usr/lib/hubsvc/hubsvc-windows.so", false, 0644},
      {kWindowsPackage.c_str(), "usr/share/doc/hubsvc-windows/copyright", false, 0644},
      {kWindowsPackage.c_str(), "usr/share/doc/hubsvc-windows/changelog.gz", false, 0644},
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
  EXPECT_EQ(ReadFile(control / "conffiles"), "/etc/hubsvc/hubsvc.ini\n/etc/cron.daily/hubsvc\n");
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

// The headless package's maintainer scripts as dpkg runs them on install
// (postinst configure) and purge (postrm remove, then purge), on a scratch
// root: their paths under /var and /etc/hubsvc are moved into it, and the
// account database, adduser, deluser, chown and the systemd helpers are
// stand-ins that log their calls. Purge deletes the account only when
// postinst made it, and only while it is still the one made.
TEST_F(DebianPackage, PurgeDeletesOnlyTheAccountThePackageMade) {
  const fs::path control = Folder.Path() / "control";
  ASSERT_EQ(Run({"/usr/bin/dpkg-deb", "-e", (Packages() / kHeadlessPackage).string(), control.string()}, "control")
                .Code,
            0);
  const std::string kMadeLine = "hubsvc:x:990:990::/var/lib/hubsvc:/usr/sbin/nologin\n";
  struct {
    const char* what;
    std::string accountBefore;  // the account database's line, "" for none
    bool databasesLeft;
    std::string accountBeforePurge;  // replaces the line before purge when set
    bool adduser;
    bool deluser;
    std::string accountAfter;
  } cases[] = {
      {"made by the package", "", false, "", true, true, ""},
      {"there before", "hubsvc:x:500:500::/home/hubsvc:/bin/sh\n", false, "", false, false,
       "hubsvc:x:500:500::/home/hubsvc:/bin/sh\n"},
      {"made by the package, databases left", "", true, "", true, false, kMadeLine},
      {"made by the package, then made again by someone else", "", false,
       "hubsvc:x:600:600::/home/hubsvc:/bin/sh\n", true, false, "hubsvc:x:600:600::/home/hubsvc:/bin/sh\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TTempDir scratch;
    const fs::path root = scratch.Path() / "root";
    const fs::path bin = scratch.Path() / "bin";
    const fs::path accounts = scratch.Path() / "passwd";
    const fs::path calls = scratch.Path() / "calls";
    for (const char* folder : {"var/lib/hubsvc", "var/log/hubsvc", "etc/hubsvc"}) fs::create_directories(root / folder);
    std::ofstream(root / "etc/hubsvc/hubsvc.ini") << "[SysSet]\r\n";
    std::ofstream(accounts) << c.accountBefore;
    fs::create_directory(bin);
    const auto standIn = [&](const std::string& name, const std::string& body) {
      std::ofstream(bin / name) << "#!/bin/sh\necho \"" << name << " $*\" >> '" << calls.string() << "'\n" << body;
      fs::permissions(bin / name, fs::perms::owner_all);
    };
    const std::string database = "'" + accounts.string() + "'";
    standIn("getent", "[ \"$1\" = passwd ] && grep \"^$2:\" " + database + "\n");
    standIn("adduser", "for name; do :; done\necho \"$name:x:990:990::/var/lib/hubsvc:/usr/sbin/nologin\" >> " +
                           database + "\n");
    standIn("deluser", "for name; do :; done\ngrep -v \"^$name:\" " + database + " > " + database +
                           ".new || true\nmv " + database + ".new " + database + "\n");
    for (const char* name : {"delgroup", "chown", "deb-systemd-helper", "deb-systemd-invoke", "systemctl"}) {
      standIn(name, "exit 0\n");
    }
    const auto script = [&](const std::string& name) {
      std::string text = ReadFile(control / name);
      for (const std::string& from : {std::string("/var/"), std::string("/etc/hubsvc")}) {
        for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += root.string().size() + from.size()) {
          text.insert(at, root.string());
        }
      }
      const fs::path moved = scratch.Path() / name;
      std::ofstream(moved) << text;
      return moved.string();
    };
    const auto run = [&](const std::string& name, const std::vector<std::string>& arguments) {
      std::vector<std::string> command{"/bin/sh", script(name)};
      command.insert(command.end(), arguments.begin(), arguments.end());
      return RunProgram(command, scratch.Path() / (name + arguments[0]), "",
                        {"PATH=" + bin.string() + ":/usr/sbin:/usr/bin:/sbin:/bin"});
    };

    const TProgramRun postinst = run("postinst", {"configure", ""});
    ASSERT_EQ(postinst.Code, 0) << postinst.Err;
    EXPECT_EQ(ReadFile(calls).find("adduser ") != std::string::npos, c.adduser) << ReadFile(calls);
    if (c.databasesLeft) std::ofstream(root / "var/lib/hubsvc/DINE.db") << "HQ";
    if (!c.accountBeforePurge.empty()) std::ofstream(accounts, std::ios::trunc) << c.accountBeforePurge;
    fs::remove(root / "etc/hubsvc/hubsvc.ini");  // dpkg removes conffiles before postrm purge
    ASSERT_EQ(run("postrm", {"remove"}).Code, 0);
    const TProgramRun purge = run("postrm", {"purge"});
    ASSERT_EQ(purge.Code, 0) << purge.Err;
    EXPECT_EQ(ReadFile(calls).find("deluser ") != std::string::npos, c.deluser) << ReadFile(calls);
    EXPECT_EQ(ReadFile(accounts), c.accountAfter);
    EXPECT_FALSE(fs::exists(root / "var/log/hubsvc"));
    EXPECT_EQ(fs::exists(root / "var/lib/hubsvc"), c.databasesLeft);
    // The note of the account made stays only with an account kept for
    // its databases, for a later purge.
    EXPECT_EQ(fs::exists(root / "var/lib/hubsvc-package"), c.databasesLeft);
  }
}

// The daily clean-up deletes the error files nobody wrote for more than
// 90 days, except one a process still holds open (the service writes to
// the file of the day it started); nothing else in the folder.
TEST_F(DebianPackage, DailyCleanUpDeletesOnlyOldErrorFilesNoProcessHolds) {
  const fs::path folder = Folder.Path() / "log";
  fs::create_directory(folder);
  std::string text = ReadFile(Headless("etc/cron.daily/hubsvc"));
  const size_t at = text.find("folder=/var/log/hubsvc\n");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, std::string("folder=/var/log/hubsvc").size(), "folder=" + folder.string());
  const fs::path script = Folder.Path() / "cron.daily";
  std::ofstream(script) << text;

  const auto daysOld = [&](const fs::path& path, int days) {
    const timeval when[2] = {{time(nullptr) - days * 86400L, 0}, {time(nullptr) - days * 86400L, 0}};
    ASSERT_EQ(lutimes(path.c_str(), when), 0) << path;
  };
  struct {
    const char* name;
    int days;
    bool kept;
  } cases[] = {
      {"20260101.log", 100, false},
      {"20260102.log", 91, false},
      {"20260901.log", 89, true},
      {"20261213.log", 0, true},
      {"20250101.log", 400, true},  // held open below
      {"notes.txt", 400, true},
      {"2026010.log", 400, true},
  };
  for (const auto& c : cases) std::ofstream(folder / c.name) << "record\r";
  fs::create_directory(folder / "20250102.log");
  fs::create_symlink(folder / "20260101.log", folder / "20250103.log");
  const TDescriptor held(open((folder / "20250101.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  ASSERT_GE(held.Get(), 0);
  for (const auto& c : cases) daysOld(folder / c.name, c.days);
  daysOld(folder / "20250102.log", 400);
  daysOld(folder / "20250103.log", 400);

  const TProgramRun cleanUp = Run({"/bin/sh", script.string()}, "cron");
  ASSERT_EQ(cleanUp.Code, 0) << cleanUp.Err;
  EXPECT_EQ(cleanUp.Err, "");
  for (const auto& c : cases) EXPECT_EQ(fs::exists(folder / c.name), c.kept) << c.name;
  EXPECT_TRUE(fs::is_directory(folder / "20250102.log"));
  EXPECT_TRUE(fs::is_symlink(folder / "20250103.log"));
}

// Debian's documentation of each package: the copyright file in the
// machine-readable format, the changelog compressed without a name or
// time, its newest entry for the package's version.
TEST_F(DebianPackage, EachPackageCarriesItsCopyrightAndChangelog) {
  for (const char* name : {"hubsvc", "hubsvc-windows"}) {
    SCOPED_TRACE(name);
    const std::string package = name;
    const fs::path doc = RootOf(package == "hubsvc" ? kHeadlessPackage : kWindowsPackage) / "usr/share/doc" / package;
    const std::string copyright = ReadFile(doc / "copyright");
    EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u);
    for (const char* field : {"\nUpstream-Name: hubsvc\n", "\nFiles: *\n", "\nCopyright: ", "\nLicense: "}) {
      EXPECT_NE(copyright.find(field), std::string::npos) << field;
    }
    const std::string compressed = ReadFile(doc / "changelog.gz");
    ASSERT_GE(compressed.size(), 10u);
    EXPECT_EQ(compressed.substr(0, 2), "\x1f\x8b");
    EXPECT_EQ(compressed[3] & 0x08, 0) << "no file name";
    EXPECT_EQ(compressed.substr(4, 4), std::string(4, '\0')) << "no time";
    const TProgramRun changelog = Run({"/bin/gzip", "-dc", (doc / "changelog.gz").string()}, "changelog");
    ASSERT_EQ(changelog.Code, 0) << changelog.Err;
    EXPECT_EQ(changelog.Out.rfind("hubsvc (" + kVersion + ") ", 0), 0u) << changelog.Out;
    // Read as dpkg reads a changelog, which refuses a malformed entry.
    const fs::path plain = Folder.Path() / (package + ".changelog");
    std::ofstream(plain) << changelog.Out;
    const TProgramRun parsed =
        Run({"/usr/bin/dpkg-parsechangelog", "-l", plain.string(), "-S", "Version"}, "parsechangelog");
    EXPECT_EQ(parsed.Code, 0) << parsed.Err;
    EXPECT_EQ(parsed.Out, kVersion + "\n");
    EXPECT_EQ(parsed.Err, "");
  }
}

// The manual pages render without a warning, and each option that the
// packaged program's --help lists is named in its page.
TEST_F(DebianPackage, ManualPagesRenderCleanlyAndNameEveryOptionOfTheHelp) {
  const std::string hubsvc = Headless("usr/bin/hubsvc").string();
  const std::string rmo = Headless("usr/bin/rmo").string();
  struct {
    const char* page;
    std::vector<std::vector<std::string>> helps;
  } cases[] = {
      {"usr/share/man/man8/hubsvc.8.gz",
       {{hubsvc, "--help"}, {hubsvc, "serve", "--help"}, {hubsvc, "register", "--help"}}},
      {"usr/share/man/man1/rmo.1.gz", {{rmo, "--help"}}},
  };
  // An option: one or two dashes and a letter, after a blank or an opening
  // bracket, bar or comma.
  const std::regex option(R"((^|[\s\[(|,])(--?[A-Za-z][A-Za-z0-9-]*))");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const fs::path page = Folder.Path() / fs::path(c.page).stem();
    const TProgramRun unpacked = Run({"/bin/gzip", "-dc", Headless(c.page).string()}, "page");
    ASSERT_EQ(unpacked.Code, 0) << unpacked.Err;
    std::ofstream(page) << unpacked.Out;
    const TProgramRun check = Run({"/usr/bin/groff", "-man", "-ww", "-z", page.string()}, "groff-check");
    EXPECT_EQ(check.Code, 0);
    EXPECT_EQ(check.Err, "");
    // Plain text, no hyphenation: an option reads as one word.
    const TProgramRun rendered =
        Run({"/usr/bin/groff", "-man", "-Tascii", "-P-cbou", "-rHY=0", page.string()}, "groff-text");
    ASSERT_EQ(rendered.Code, 0) << rendered.Err;
    std::set<std::string> options;
    for (const std::vector<std::string>& command : c.helps) {
      const TProgramRun help = Run(command, "help");
      ASSERT_EQ(help.Code, 0) << help.Err;
      for (std::sregex_iterator found(help.Out.begin(), help.Out.end(), option), end; found != end; ++found) {
        options.insert((*found)[2]);
      }
    }
    EXPECT_GE(options.size(), 10u);
    const auto inWord = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-'; };
    for (const std::string& name : options) {
      bool named = false;
      for (size_t at = 0; !named && (at = rendered.Out.find(name, at)) != std::string::npos; ++at) {
        const size_t after = at + name.size();
        named = (at == 0 || !inWord(rendered.Out[at - 1])) &&
                (after == rendered.Out.size() || !inWord(rendered.Out[after]));
      }
      EXPECT_TRUE(named) << name << " is not in " << c.page;
    }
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
