#include "host/TSystemdUnit.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/ChildProcess.h"
#include "tests/common/TScopedVariable.h"
#include "tests/common/TTempDir.h"

namespace fs = std::filesystem;

namespace {

// Expected texts are UTF-8, as systemd reads them; plain literals here
// compile to GBK.
std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// An account every Debian machine has and that systemd takes for an
// ordinary service account ("nobody" it counts against a unit): the tests
// give files to it and never make one.
constexpr char kAccount[] = "daemon";

struct stat StatusOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

mode_t ModeOf(const fs::path& path) { return StatusOf(path).st_mode & 07777; }

const passwd& AccountEntry() {
  static const passwd entry = [] {
    const passwd* found = getpwnam(kAccount);
    if (found == nullptr) throw std::runtime_error(std::string("no account ") + kAccount + " on this machine");
    return *found;
  }();
  return entry;
}

// The unit file's text for a program in /opt/pos with the default account
// and data folder.
const std::string kPosUnit = Utf8(
    u8"[Unit]\n"
    u8"Description=收银系统服务程序：为各门店提供总部后台远程数据服务\n"
    u8"\n"
    u8"[Service]\n"
    u8"Type=notify\n"
    u8"ExecStart=\"/opt/pos/hubsvc\"\n"
    u8"Restart=on-failure\n"
    u8"SyslogIdentifier=NJHubsvc\n"
    u8"User=hubsvc\n"
    u8"Environment=\"HUBSVC_DATA_DIR=/opt/pos/data\"\n"
    u8"UMask=0077\n"
    u8"ProtectSystem=strict\n"
    u8"ReadWritePaths=\"/opt/pos/data\" \"/opt/pos/log\" \"/opt/pos/hubsvc.ini\"\n"
    u8"ProtectHome=yes\n"
    u8"PrivateTmp=yes\n"
    u8"PrivateDevices=yes\n"
    u8"PrivateMounts=yes\n"
    u8"PrivateUsers=yes\n"
    u8"NoNewPrivileges=yes\n"
    u8"CapabilityBoundingSet=\n"
    u8"AmbientCapabilities=\n"
    u8"ProtectKernelTunables=yes\n"
    u8"ProtectKernelModules=yes\n"
    u8"ProtectKernelLogs=yes\n"
    u8"ProtectControlGroups=yes\n"
    u8"ProtectClock=yes\n"
    u8"ProtectHostname=yes\n"
    u8"ProtectProc=invisible\n"
    u8"ProcSubset=pid\n"
    u8"RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n"
    u8"RestrictNamespaces=yes\n"
    u8"RestrictRealtime=yes\n"
    u8"RestrictSUIDSGID=yes\n"
    u8"LockPersonality=yes\n"
    u8"MemoryDenyWriteExecute=yes\n"
    u8"RemoveIPC=yes\n"
    u8"SystemCallArchitectures=native\n"
    u8"SystemCallFilter=@system-service\n"
    u8"SystemCallFilter=~@privileged @resources\n"
    u8"SystemCallErrorNumber=EPERM\n"
    u8"\n"
    u8"[Install]\n"
    u8"WantedBy=multi-user.target\n");

// What `systemd-analyze security --offline=true` says of a unit file: its
// overall exposure (0 safest, 10 least safe) and anything it complained of
// while reading the file.
struct TSecurityReport {
  double Exposure = 10;
  std::string Complaints;
  std::string Output;
};

TSecurityReport AnalyzeSecurity(const fs::path& unit) {
  const fs::path out = unit.string() + ".analyze.out";
  const fs::path err = unit.string() + ".analyze.err";
  const pid_t pid = Spawn({"/usr/bin/systemd-analyze", "security", "--offline=true", unit.string()}, "/dev/null", out,
                          err);
  EXPECT_EQ(WaitFor(pid, std::chrono::seconds(120)), 0) << ReadFile(out) << ReadFile(err);
  TSecurityReport report;
  report.Output = ReadFile(out);
  report.Complaints = ReadFile(err);
  const std::string overall = "Overall exposure level for " + unit.filename().string() + ": ";
  const size_t at = report.Output.find(overall);
  if (at != std::string::npos) report.Exposure = std::stod(report.Output.substr(at + overall.size()));
  return report;
}

// The unit file's lines that begin with key.
std::vector<std::string> Lines(const std::string& text, const std::string& key) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, key.size(), key) == 0) found.push_back(line);
  }
  return found;
}

}  // namespace

TEST(SystemdUnit, TextIsASandboxedNotifyServiceOfTheProgramItself) {
  TScopedVariable account("HUBSVC_SERVICE_USER", std::nullopt);
  TScopedVariable data("HUBSVC_DATA_DIR", std::nullopt);
  EXPECT_EQ(TSystemdUnit::Text("/opt/pos/hubsvc"), kPosUnit);
}

TEST(SystemdUnit, ProgramPathReachesEverySettingAsOneWordUnexpanded) {
  TScopedVariable data("HUBSVC_DATA_DIR", std::nullopt);
  struct {
    std::string program;
    std::string execStart;
    std::string readWritePaths;
  } cases[] = {
      {"/opt/pos app/hubsvc", "ExecStart=\"/opt/pos app/hubsvc\"",
       "ReadWritePaths=\"/opt/pos app/data\" \"/opt/pos app/log\" \"/opt/pos app/hubsvc.ini\""},
      // ReadWritePaths= expands specifiers but no variables.
      {"/opt/100%/hub$HOME", "ExecStart=\"/opt/100%%/hub$$HOME\"",
       "ReadWritePaths=\"/opt/100%%/data\" \"/opt/100%%/log\" \"/opt/100%%/hub$HOME.ini\""},
      {"/opt/a\"b\\c/hubsvc", "ExecStart=\"/opt/a\\\"b\\\\c/hubsvc\"",
       "ReadWritePaths=\"/opt/a\\\"b\\\\c/data\" \"/opt/a\\\"b\\\\c/log\" \"/opt/a\\\"b\\\\c/hubsvc.ini\""},
      {"/opt/x\nExecStartPre=/bin/rm", "ExecStart=\"/opt/x\\nExecStartPre=/bin/rm\"",
       "ReadWritePaths=\"/opt/x\\nExecStartPre=/bin/data\" \"/opt/x\\nExecStartPre=/bin/log\" "
       "\"/opt/x\\nExecStartPre=/bin/rm.ini\""},
      {Utf8(u8"/opt/收银/hubsvc"), Utf8(u8"ExecStart=\"/opt/收银/hubsvc\""),
       Utf8(u8"ReadWritePaths=\"/opt/收银/data\" \"/opt/收银/log\" \"/opt/收银/hubsvc.ini\"")},
  };
  for (const auto& c : cases) {
    const std::string text = TSystemdUnit::Text(c.program);
    EXPECT_EQ(Lines(text, "ExecStart"), std::vector<std::string>{c.execStart}) << c.program;
    EXPECT_EQ(Lines(text, "ReadWritePaths="), std::vector<std::string>{c.readWritePaths}) << c.program;
  }
}

// systemd reads those paths back as the ones that were meant: it complains
// of none (a broken quote leaves a relative path, which it ignores with a
// warning). It refuses to run a program whose path holds a quote or a
// backslash at all, whatever the quoting.
TEST(SystemdUnit, SystemdReadsTheTextWithoutComplaint) {
  TTempDir folder;
  const std::string programs[] = {"/opt/pos app/hubsvc", "/opt/100%/hub$HOME", Utf8(u8"/opt/收银/hubsvc")};
  for (const std::string& program : programs) {
    const fs::path unit = folder.Path() / kUnitName;
    std::ofstream(unit, std::ios::binary | std::ios::trunc) << TSystemdUnit::Text(program);
    const TSecurityReport report = AnalyzeSecurity(unit);
    EXPECT_EQ(report.Complaints, "") << program;
    EXPECT_LE(report.Exposure, 2.0) << program << "\n" << report.Output;
  }
}

// Homes are hidden from the service, unless the program or its folders lie
// in one: then they are only read-only, so that the service still starts.
TEST(SystemdUnit, HomesAreHiddenUnlessTheServiceLivesInOne) {
  struct {
    const char* program;
    std::optional<std::string> dataFolder;
    const char* protectHome;
  } cases[] = {
      {"/opt/pos/hubsvc", std::nullopt, "ProtectHome=yes"},
      {"/home/pos/hubsvc", std::nullopt, "ProtectHome=read-only"},
      {"/root/pos/hubsvc", std::nullopt, "ProtectHome=read-only"},
      {"/run/user/1000/hubsvc", std::nullopt, "ProtectHome=read-only"},
      {"/opt/pos/hubsvc", "/home/pos/data", "ProtectHome=read-only"},
      {"/homework/hubsvc", std::nullopt, "ProtectHome=yes"},
  };
  for (const auto& c : cases) {
    TScopedVariable data("HUBSVC_DATA_DIR", c.dataFolder);
    EXPECT_EQ(Lines(TSystemdUnit::Text(c.program), "ProtectHome="), std::vector<std::string>{c.protectHome})
        << c.program;
  }
}

// The first folder on the way that the account may not search, or the
// program when it may not run it, by owner, group and other bits.
TEST(SystemdUnit, PathClosedToTheAccount) {
  TTempDir temp;
  ASSERT_EQ(chmod(temp.Path().c_str(), 0755), 0);
  const fs::path program = temp.Path() / "app" / "bin" / "hubsvc";
  fs::create_directories(program.parent_path());
  std::ofstream(program) << "#!/bin/sh\n";
  const uid_t owner = geteuid();
  const gid_t group = getegid();
  // Another account than ours (root's ids would pass anything).
  const uid_t other = owner == 65534 ? 65533 : 65534;
  const gid_t otherGroup = group == 65534 ? 65533 : 65534;
  struct {
    const char* what;
    mode_t appMode;
    mode_t programMode;
    uid_t uid;
    gid_t gid;
    fs::path closed;
  } cases[] = {
      {"open to all", 0755, 0755, other, otherGroup, {}},
      {"search only", 0711, 0711, other, otherGroup, {}},
      {"private folder", 0700, 0755, other, otherGroup, temp.Path() / "app"},
      {"private folder, its owner", 0700, 0755, owner, otherGroup, {}},
      {"group's folder, in the group", 0710, 0755, other, group, {}},
      {"group's folder, outside the group", 0710, 0755, other, otherGroup, temp.Path() / "app"},
      {"program not runnable by others", 0755, 0744, other, otherGroup, program},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(chmod((temp.Path() / "app").c_str(), c.appMode), 0);
    ASSERT_EQ(chmod(program.c_str(), c.programMode), 0);
    EXPECT_EQ(TSystemdUnit::PathClosedTo(program, c.uid, c.gid), c.closed) << c.what;
  }
  EXPECT_EQ(TSystemdUnit::PathClosedTo(temp.Path() / "missing" / "hubsvc", other, otherGroup),
            temp.Path() / "missing");
}

namespace {

// A private install: the program (a stand-in) in app/, a unit folder, and
// stand-ins for systemctl, useradd and userdel that append their arguments
// to a log each; the account is kAccount unless a test names another, and reaches
// the program. The machine's
// own systemd and account database are never reached.
class TInstallSandbox {
 public:
  TInstallSandbox()
      : App(Folder.Path() / "app"),
        Program(App / "hubsvc"),
        Units(Folder.Path() / "units"),
        UnitDirVariable("HUBSVC_SYSTEMD_UNIT_DIR", Units.string()),
        SystemctlVariable("HUBSVC_SYSTEMCTL", StandIn("systemctl", "exit 0")),
        UseraddVariable("HUBSVC_USERADD", StandIn("useradd", "exit 0")),
        UserdelVariable("HUBSVC_USERDEL", StandIn("userdel", "exit 0")),
        AccountVariable("HUBSVC_SERVICE_USER", kAccount),
        DataVariable("HUBSVC_DATA_DIR", std::nullopt) {
    // Reachable by the account, as under /opt, unless a test closes it.
    fs::permissions(Folder.Path(), fs::perms(0755));
    fs::create_directories(App);
    fs::create_directories(Units);
    std::ofstream(Program) << "#!/bin/sh\n";
    fs::permissions(Program, fs::perms(0755));
  }
  TInstallSandbox(const TInstallSandbox&) = delete;
  TInstallSandbox& operator=(const TInstallSandbox&) = delete;

  // A program of the name that logs its arguments and then runs body.
  std::string StandIn(const std::string& name, const std::string& body) const {
    const fs::path path = Folder.Path() / name;
    std::ofstream(path, std::ios::trunc) << "#!/bin/sh\necho \"$*\" >> '" << path.string() << ".log'\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
  std::string Log(const std::string& name) const { return ReadFile(Folder.Path() / (name + ".log")); }
  fs::path UnitFile() const { return Units / kUnitName; }
  fs::path Settings() const { return App / "hubsvc.ini"; }

  TTempDir Folder;
  fs::path App;
  fs::path Program;
  fs::path Units;
  TScopedVariable UnitDirVariable;
  TScopedVariable SystemctlVariable;
  TScopedVariable UseraddVariable;
  TScopedVariable UserdelVariable;
  TScopedVariable AccountVariable;
  TScopedVariable DataVariable;
};

const char kDefaultSettings[] =
    "[SysSet]\r\nRmEnable=N\r\nSysType=DINE\r\nAutoDNS=Y\r\nShowConDtl=N\r\nUserName=\r\nPassword=\r\nDnsIndex=1\r\n";

}  // namespace

TEST(ServiceInstall, InstalledUnitIsTheTextAndScoresAsSandboxed) {
  TInstallSandbox t;
  ASSERT_EQ(TSystemdUnit(t.Program).Install(), "");
  EXPECT_EQ(ReadFile(t.UnitFile()), TSystemdUnit::Text(t.Program));
  EXPECT_EQ(Lines(ReadFile(t.UnitFile()), "User="), std::vector<std::string>{std::string("User=") + kAccount});
  EXPECT_EQ(t.Log("systemctl"), "show-environment\ndaemon-reload\nenable njhubsvc.service\n");
  EXPECT_EQ(t.Log("useradd"), "");  // the account is there
  const TSecurityReport report = AnalyzeSecurity(t.UnitFile());
  EXPECT_LE(report.Exposure, 2.0) << report.Output;
  EXPECT_EQ(report.Complaints, "");
}

// A missing account is made as a system account with a group of its own,
// no home and no login shell. Where the account cannot be made nothing is
// registered, and an account that useradd said it made is deleted again; a
// process other than root carries on without it, since it can give it
// nothing anyway.
TEST(ServiceInstall, MissingAccountIsMadeOrNothingIsInstalled) {
  const char kMissing[] = "hubsvc-test-none";
  ASSERT_EQ(getpwnam(kMissing), nullptr);
  const std::string useraddCall = std::string("--system --user-group --no-create-home --home-dir /nonexistent "
                                              "--shell /usr/sbin/nologin --comment NJHubsvc ") +
                                  kMissing + "\n";
  const bool asRoot = geteuid() == 0;
  struct {
    const char* what;
    std::string account;
    const char* useradd;
    std::string useraddLog;
    std::string failure;  // USERADD stands for the stand-in's path
    std::string userdelLog;
  } cases[] = {
      {"made", kMissing, "exit 0", useraddCall,
       asRoot ? std::string("USERADD did not make the account ") + kMissing : "",
       asRoot ? std::string(kMissing) + "\n" : ""},
      {"refused", kMissing, "echo 'useradd: Permission denied.' >&2; exit 1", useraddCall,
       "USERADD " + useraddCall.substr(0, useraddCall.size() - 1) + ": useradd: Permission denied.", ""},
      {"not a name", "Hub svc", "exit 0", "", "\"Hub svc\" is not an account name", ""},
      {"not a name either", "hubsvc\nExecStartPre=/bin/rm", "exit 0", "",
       "\"hubsvc\nExecStartPre=/bin/rm\" is not an account name", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TInstallSandbox t;
    TScopedVariable account("HUBSVC_SERVICE_USER", c.account);
    const std::string useradd = t.StandIn("useradd", c.useradd);
    std::string failure = c.failure;
    if (const size_t at = failure.find("USERADD"); at != std::string::npos) failure.replace(at, 7, useradd);
    EXPECT_EQ(TSystemdUnit(t.Program).Install(), failure);
    EXPECT_EQ(t.Log("useradd"), c.useraddLog);
    EXPECT_EQ(t.Log("userdel"), c.userdelLog);
    EXPECT_EQ(fs::exists(t.UnitFile()), failure.empty());
    EXPECT_EQ(fs::exists(t.App / "data"), failure.empty());
  }
}

// The data and log folders are made when missing and left 0750 or tighter;
// the settings file is written with the defaults when missing, and left
// 0600 (0400 when it was read-only). As root all of them, and the files
// already in the folders, belong to the account afterwards.
TEST(ServiceInstall, FoldersAndSettingsFileAreTheAccountsAlone) {
  struct {
    const char* what;
    std::optional<std::string> settings;
    mode_t settingsMode;
    std::string settingsAfter;
    mode_t settingsModeAfter;
    mode_t logMode;  // 0 when the log folder is missing
    mode_t logModeAfter;
    bool dataElsewhere;
  } cases[] = {
      {"first install", std::nullopt, 0, kDefaultSettings, 0600, 0, 0750, false},
      {"settings open to all", "[SysSet]\r\nRmEnable=Y\r\nPassword=x\r\n", 0666,
       "[SysSet]\r\nRmEnable=Y\r\nPassword=x\r\n", 0600, 0777, 0750, false},
      {"settings read-only", "[SysSet]\r\nRmEnable=Y\r\n", 0444, "[SysSet]\r\nRmEnable=Y\r\n", 0400, 0700, 0700,
       false},
      {"data folder named by HUBSVC_DATA_DIR", std::nullopt, 0, kDefaultSettings, 0600, 0755, 0750, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TInstallSandbox t;
    const fs::path data = c.dataElsewhere ? t.Folder.Path() / "var" / "lib" / "hubsvc" : t.App / "data";
    TScopedVariable dataVariable("HUBSVC_DATA_DIR",
                                 c.dataElsewhere ? std::optional<std::string>(data.string()) : std::nullopt);
    if (c.settings) {
      std::ofstream(t.Settings(), std::ios::binary) << *c.settings;
      ASSERT_EQ(chmod(t.Settings().c_str(), c.settingsMode), 0);
    }
    const fs::path log = t.App / "log";
    if (c.logMode != 0) {
      fs::create_directory(log);
      ASSERT_EQ(chmod(log.c_str(), c.logMode), 0);
      std::ofstream(log / "20261213.log") << "an earlier run's record\r";
    }
    ASSERT_EQ(TSystemdUnit(t.Program).Install(), "");
    EXPECT_EQ(ReadFile(t.Settings()), c.settingsAfter);
    EXPECT_EQ(ModeOf(t.Settings()), c.settingsModeAfter);
    EXPECT_EQ(ModeOf(data), 0750u);
    EXPECT_EQ(ModeOf(log), c.logModeAfter);
    EXPECT_EQ(Lines(ReadFile(t.UnitFile()), "Environment="),
              std::vector<std::string>{"Environment=\"HUBSVC_DATA_DIR=" + data.string() + "\""});
    if (geteuid() != 0) continue;  // only root gives files away
    const uid_t uid = AccountEntry().pw_uid;
    const gid_t gid = AccountEntry().pw_gid;
    std::vector<fs::path> given{data, log, t.Settings()};
    if (c.logMode != 0) given.push_back(log / "20261213.log");
    for (const fs::path& path : given) {
      EXPECT_EQ(StatusOf(path).st_uid, uid) << path;
      EXPECT_EQ(StatusOf(path).st_gid, gid) << path;
    }
    // The program's own folder stays root's: the account must not be able
    // to replace the program that root runs.
    EXPECT_EQ(StatusOf(t.App).st_uid, 0u);
  }
}

// What another account may have left in its folders (a link to a file of
// the system, a second name of one) does not hand that file over.
TEST(ServiceInstall, LinksInTheFoldersHandNothingOver) {
  if (geteuid() != 0) GTEST_SKIP() << "only root gives files away";
  TInstallSandbox t;
  const fs::path log = t.App / "log";
  fs::create_directory(log);
  const fs::path linked = t.Folder.Path() / "system-file";
  const fs::path named = t.Folder.Path() / "another-system-file";
  std::ofstream(linked) << "root's\n";
  std::ofstream(named) << "root's too\n";
  fs::create_symlink(linked, log / "link.log");
  fs::create_hard_link(named, log / "second-name.log");
  ASSERT_EQ(TSystemdUnit(t.Program).Install(), "");
  EXPECT_EQ(StatusOf(log).st_uid, AccountEntry().pw_uid);
  EXPECT_EQ(StatusOf(linked).st_uid, 0u);
  EXPECT_EQ(StatusOf(log / "link.log").st_uid, 0u);
  EXPECT_EQ(StatusOf(named).st_uid, 0u);
}

// An account that cannot reach the program still gets the unit, and the
// person installing reads one line that names the folder in the way.
TEST(ServiceInstall, WarnsOnceWhenTheAccountCannotReachTheProgram) {
  struct {
    const char* what;
    mode_t folderMode;
    bool warned;
  } cases[] = {
      {"private folder on the way", 0700, true},
      {"folders open to all", 0755, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TInstallSandbox t;
    ASSERT_EQ(chmod(t.Folder.Path().c_str(), c.folderMode), 0);
    const std::string name = kAccount;
    testing::internal::CaptureStderr();
    const std::string failure = TSystemdUnit(t.Program).Install();
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(fs::exists(t.UnitFile()));
    const std::string warning = "Warning: the service account " + name + " cannot reach " + t.Program.string() +
                                " (no permission on " + t.Folder.Path().string() +
                                "); install the program where " + name +
                                " can reach it, for example under /opt\n";
    EXPECT_EQ(printed, c.warned ? warning : "");
  }
}

// A data folder that holds the program would give the account the program
// that root runs: nothing is installed then.
TEST(ServiceInstall, DataFolderHoldingTheProgramIsRefused) {
  TInstallSandbox t;
  const std::string folders[] = {t.App.string(), t.App.string() + "/", t.Folder.Path().string(),
                                 (t.App / "data" / "..").string()};
  for (const std::string& folder : folders) {
    TScopedVariable data("HUBSVC_DATA_DIR", folder);
    const std::string failure = TSystemdUnit(t.Program).Install();
    EXPECT_NE(failure.find(": the data folder must not hold the program"), std::string::npos)
        << folder << ": " << failure;
    EXPECT_FALSE(fs::exists(t.UnitFile())) << folder;
    EXPECT_FALSE(fs::exists(t.Settings())) << folder;
    EXPECT_EQ(StatusOf(t.App).st_uid, geteuid()) << folder;
  }
}

// An install that fails leaves the machine as it found it. Without a
// service manager (systemctl cannot reach one) it changes nothing at all,
// not even a missing account is made; a step that fails after the folders
// and the settings file were prepared takes them back: the folders and the
// file it made are gone, the owners and modes it changed are the old ones.
TEST(ServiceInstall, FailedInstallLeavesTheMachineAsItFoundIt) {
  const char kNoManager[] =
      "echo 'System has not been booted with systemd as init system (PID 1). Can'\"'\"'t operate.' >&2\n"
      "echo 'Failed to connect to bus: Host is down' >&2\n"
      "exit 1";
  struct {
    const char* what;
    const char* account;
    std::string systemctl;  // the stand-in's body
    bool settingsFound;
    std::string failureEnd;
    std::string systemctlLog;
    std::string useraddLog;
  } cases[] = {
      {"no service manager, missing account", "hubsvc-test-none", kNoManager, false,
       "show-environment: Failed to connect to bus: Host is down", "show-environment\n", ""},
      {"no service manager, settings found", kAccount, kNoManager, true,
       "show-environment: Failed to connect to bus: Host is down", "show-environment\n", ""},
      {"enable refused", kAccount,
       "[ \"$1\" = enable ] && { echo 'Failed to enable unit: Access denied' >&2; exit 1; }\nexit 0", false,
       "enable njhubsvc.service: Failed to enable unit: Access denied",
       "show-environment\ndaemon-reload\nenable njhubsvc.service\ndaemon-reload\n", ""},
      {"enable refused, settings found", kAccount,
       "[ \"$1\" = enable ] && { echo 'Failed to enable unit: Access denied' >&2; exit 1; }\nexit 0", true,
       "enable njhubsvc.service: Failed to enable unit: Access denied",
       "show-environment\ndaemon-reload\nenable njhubsvc.service\ndaemon-reload\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TInstallSandbox t;
    TScopedVariable account("HUBSVC_SERVICE_USER", std::string(c.account));
    TScopedVariable systemctl("HUBSVC_SYSTEMCTL", t.StandIn("systemctl", c.systemctl));
    // A data folder two levels below folders that are missing too, and a
    // log folder an earlier run as root left open to all, with its file.
    const fs::path var = t.Folder.Path() / "var";
    TScopedVariable data("HUBSVC_DATA_DIR", (var / "lib" / "hubsvc").string());
    const fs::path log = t.App / "log";
    fs::create_directory(log);
    ASSERT_EQ(chmod(log.c_str(), 0777), 0);
    std::ofstream(log / "20261213.log") << "an earlier run's record\r";
    if (c.settingsFound) {
      std::ofstream(t.Settings(), std::ios::binary) << "[SysSet]\r\nRmEnable=Y\r\n";
      ASSERT_EQ(chmod(t.Settings().c_str(), 0666), 0);
    }
    const struct stat logBefore = StatusOf(log);
    const struct stat recordBefore = StatusOf(log / "20261213.log");

    const std::string failure = TSystemdUnit(t.Program).Install();
    EXPECT_GE(failure.size(), c.failureEnd.size());
    EXPECT_EQ(failure.substr(failure.size() - std::min(failure.size(), c.failureEnd.size())), c.failureEnd)
        << failure;
    EXPECT_EQ(t.Log("systemctl"), c.systemctlLog);
    EXPECT_EQ(t.Log("useradd"), c.useraddLog);
    EXPECT_EQ(t.Log("userdel"), "");
    EXPECT_FALSE(fs::exists(t.UnitFile()));
    EXPECT_FALSE(fs::exists(var));
    EXPECT_EQ(fs::exists(t.Settings()), c.settingsFound);
    if (c.settingsFound) {
      EXPECT_EQ(ModeOf(t.Settings()), 0666u);
      EXPECT_EQ(StatusOf(t.Settings()).st_uid, geteuid());
      EXPECT_EQ(ReadFile(t.Settings()), "[SysSet]\r\nRmEnable=Y\r\n");
    }
    for (const auto& [path, before] : {std::pair{log, logBefore}, std::pair{log / "20261213.log", recordBefore}}) {
      const struct stat after = StatusOf(path);
      EXPECT_EQ(after.st_mode, before.st_mode) << path;
      EXPECT_EQ(after.st_uid, before.st_uid) << path;
      EXPECT_EQ(after.st_gid, before.st_gid) << path;
    }
  }
}
