#include "host/RunMode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/TSystemdUnit.h"
#include "platform/MessageBox.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TRecordingMessageBox.h"
#include "tests/common/TScopedVariable.h"
#include "tests/common/TTempDir.h"

namespace {

std::filesystem::path ThisProgram() { return std::filesystem::read_symlink("/proc/self/exe"); }

// A private unit folder and a stand-in systemctl that appends its arguments
// to a log and fails a verb when a file "fail-<verb>" exists beside it,
// saying what the file holds. The machine's own systemd is never reached.
class TRegistrationSandbox {
 public:
  TRegistrationSandbox()
      : Units(Folder.Path() / "units"),
        Systemctl(Folder.Path() / "systemctl"),
        Log(Folder.Path() / "systemctl.log"),
        UnitDirVariable("HUBSVC_SYSTEMD_UNIT_DIR", Units.string()),
        SystemctlVariable("HUBSVC_SYSTEMCTL", Systemctl.string()),
        // An account every system has: the install makes none.
        AccountVariable("HUBSVC_SERVICE_USER", "daemon") {
    std::filesystem::create_directory(Units);
    std::ofstream(Systemctl) << "#!/bin/sh\n"
                             << "echo \"$*\" >> '" << Log.string() << "'\n"
                             << "fail='" << Folder.Path().string() << "/fail-'\"$1\"\n"
                             << "[ -e \"$fail\" ] && cat \"$fail\" >&2 && exit 1\n"
                             << "echo 'Created symlink, as systemctl says on success'\n"
                             << "exit 0\n";
    std::filesystem::permissions(Systemctl, std::filesystem::perms::owner_all);
  }
  TRegistrationSandbox(const TRegistrationSandbox&) = delete;
  TRegistrationSandbox& operator=(const TRegistrationSandbox&) = delete;

  void FailVerb(const std::string& verb, const std::string& saying = "") {
    std::ofstream(Folder.Path() / ("fail-" + verb)) << saying;
  }
  std::filesystem::path UnitFile() const { return Units / kUnitName; }
  void WriteStaleUnit() { std::ofstream(UnitFile()) << "stale\n"; }

  TTempDir Folder;
  std::filesystem::path Units;
  std::filesystem::path Systemctl;
  std::filesystem::path Log;
  TScopedVariable UnitDirVariable;
  TScopedVariable SystemctlVariable;
  TScopedVariable AccountVariable;
  TRecordingMessageBox Boxes;
};

}  // namespace

TEST(ChooseRunMode, SwitchesAndTheEnvironmentSystemdGives) {
  struct {
    std::vector<const char*> arguments;
    std::optional<std::string> notifySocket;
    std::optional<std::string> invocationId;
    TRunMode mode;
    bool silent;
  } cases[] = {
      {{}, std::nullopt, std::nullopt, TRunMode::Application, false},
      {{}, "/run/systemd/notify", "0123456789abcdef0123456789abcdef", TRunMode::Service, false},
      // Half of systemd's signs is inheritance, not a start for a notify unit.
      {{}, "/run/systemd/notify", std::nullopt, TRunMode::Application, false},
      {{}, std::nullopt, "0123456789abcdef0123456789abcdef", TRunMode::Application, false},
      {{}, "", "0123456789abcdef0123456789abcdef", TRunMode::Application, false},
      {{"-install"}, std::nullopt, std::nullopt, TRunMode::Install, false},
      {{"/INSTALL", "/Silent"}, std::nullopt, std::nullopt, TRunMode::Install, true},
      {{"-Uninstall", "-SILENT"}, std::nullopt, std::nullopt, TRunMode::Uninstall, true},
      {{"/uninstall"}, "/run/systemd/notify", "0123", TRunMode::Uninstall, false},
      {{"-install", "-uninstall"}, std::nullopt, std::nullopt, TRunMode::Install, false},
      {{"-install", "\\silent"}, std::nullopt, std::nullopt, TRunMode::Install, false},
      {{"\\install"}, std::nullopt, std::nullopt, TRunMode::ServiceOutsideManager, false},
      {{"\\UNINSTALL", "/silent"}, std::nullopt, std::nullopt, TRunMode::ServiceOutsideManager, false},
      {{"\\install"}, "/run/systemd/notify", "0123", TRunMode::Service, false},
      {{"install"}, std::nullopt, std::nullopt, TRunMode::Application, false},
      {{"--install"}, std::nullopt, std::nullopt, TRunMode::Application, false},
      {{"-installx"}, std::nullopt, std::nullopt, TRunMode::Application, false},
  };
  for (const auto& c : cases) {
    TScopedVariable notify("NOTIFY_SOCKET", c.notifySocket);
    TScopedVariable invocation("INVOCATION_ID", c.invocationId);
    std::vector<char*> argv{const_cast<char*>("hubsvc")};
    for (const char* argument : c.arguments) argv.push_back(const_cast<char*>(argument));
    argv.push_back(nullptr);
    bool silent = !c.silent;
    std::string shown;
    for (const char* argument : c.arguments) shown += std::string(" ") + argument;
    EXPECT_EQ(ChooseRunMode(static_cast<int>(argv.size()) - 1, argv.data(), silent), c.mode) << shown;
    EXPECT_EQ(silent, c.silent) << shown;
  }
}

TEST(ServiceRegistration, InstallWritesAndEnablesTheUnitUninstallStopsDisablesAndRemovesIt) {
  TRegistrationSandbox t;
  EXPECT_EQ(InstallService(false), 0);
  EXPECT_EQ(ReadFile(t.UnitFile()), TSystemdUnit::Text(ThisProgram()));
  EXPECT_EQ(ReadFile(t.Log), "show-environment\ndaemon-reload\nenable njhubsvc.service\n");

  EXPECT_EQ(UninstallService(false), 0);
  EXPECT_FALSE(std::filesystem::exists(t.UnitFile()));
  EXPECT_EQ(ReadFile(t.Log),
            "show-environment\ndaemon-reload\nenable njhubsvc.service\n"
            "stop njhubsvc.service\ndisable njhubsvc.service\ndaemon-reload\n");

  EXPECT_EQ(InstallService(true), 0);
  EXPECT_EQ(UninstallService(true), 0);
  const std::vector<TShownBox> shown = t.Boxes.Shown();
  ASSERT_EQ(shown.size(), 2u) << "silent runs report success to nobody";
  EXPECT_EQ(shown[0].Text, "Service installed successfully");
  EXPECT_EQ(shown[0].Flags, mb::kOk | mb::kIconInformation);
  EXPECT_EQ(shown[1].Text, "Service uninstalled successfully");
}

TEST(ServiceRegistration, FailuresAreShownEvenWhenSilentAndEndNonZero) {
  struct {
    const char* what;
    void (*prepare)(TRegistrationSandbox&);
    bool install;
    std::string message;
    std::optional<std::string> unitAfter;  // the unit file's text afterwards, nullopt: none
  } cases[] = {
      {"no unit folder", [](TRegistrationSandbox& t) { std::filesystem::remove(t.Units); }, true,
       "Service NJHubsvc failed to install with error: No such file or directory", std::nullopt},
      {"already registered", [](TRegistrationSandbox& t) { t.WriteStaleUnit(); }, true,
       "Service NJHubsvc failed to install with error: The specified service already exists", "stale\n"},
      {"enable refused",
       [](TRegistrationSandbox& t) { t.FailVerb("enable", "Failed to enable unit: Access denied\n"); }, true,
       "Service NJHubsvc failed to install with error: SYSTEMCTL enable njhubsvc.service: Failed to enable unit: "
       "Access denied",
       std::nullopt},
      {"no systemctl", [](TRegistrationSandbox& t) { std::filesystem::remove(t.Systemctl); }, true,
       "Service NJHubsvc failed to install with error: SYSTEMCTL: No such file or directory", std::nullopt},
      {"nothing registered", [](TRegistrationSandbox&) {}, false,
       "Service NJHubsvc failed to uninstall with error: The specified service does not exist as an installed "
       "service",
       std::nullopt},
      {"stop refused",
       [](TRegistrationSandbox& t) {
         t.WriteStaleUnit();
         t.FailVerb("stop");
       },
       false, "Service NJHubsvc failed to uninstall with error: SYSTEMCTL stop njhubsvc.service exited with code 1",
       "stale\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TRegistrationSandbox t;
    c.prepare(t);
    EXPECT_NE(c.install ? InstallService(true) : UninstallService(true), 0);
    std::string message = c.message;
    const size_t placeholder = message.find("SYSTEMCTL");
    if (placeholder != std::string::npos) message.replace(placeholder, 9, t.Systemctl.string());
    const std::vector<TShownBox> shown = t.Boxes.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text, message);
    EXPECT_EQ(shown[0].Flags, mb::kOk | mb::kIconError);
    if (c.unitAfter) {
      EXPECT_EQ(ReadFile(t.UnitFile()), *c.unitAfter);
    } else {
      EXPECT_FALSE(std::filesystem::exists(t.UnitFile()));
    }
  }
}

TEST(ServiceRegistration, ApplicationStartDropsTheUnitAndRegistersItAfreshThroughItself) {
  TRegistrationSandbox t;
  t.WriteStaleUnit();
  RefreshServiceRegistration();
  // The old unit is gone before the call returns; this program, started with
  // "-install /silent", registers the new one on its own time.
  const std::string removal =
      "show-environment\nstop njhubsvc.service\ndisable njhubsvc.service\ndaemon-reload\n";
  EXPECT_EQ(ReadFile(t.Log).substr(0, removal.size()), removal);
  const std::string registered = removal + "show-environment\ndaemon-reload\nenable njhubsvc.service\n";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ReadFile(t.Log) != registered && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(ReadFile(t.Log), registered);
  EXPECT_EQ(ReadFile(t.UnitFile()), TSystemdUnit::Text(ThisProgram()));
  EXPECT_TRUE(t.Boxes.Shown().empty());
}

TEST(ServiceRegistration, ApplicationStartPassesOverWhatItMayNotManage) {
  struct {
    const char* what;
    void (*prepare)(TRegistrationSandbox&);
    std::string log;
  } cases[] = {
      {"no service manager running",
       [](TRegistrationSandbox& t) {
         t.WriteStaleUnit();
         t.FailVerb("show-environment");
       },
       "show-environment\n"},
      {"no systemctl",
       [](TRegistrationSandbox& t) {
         t.WriteStaleUnit();
         std::filesystem::remove(t.Systemctl);
       },
       ""},
      {"unit folder missing", [](TRegistrationSandbox& t) { std::filesystem::remove_all(t.Units); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TRegistrationSandbox t;
    c.prepare(t);
    RefreshServiceRegistration();
    EXPECT_EQ(ReadFile(t.Log), c.log);
    if (std::filesystem::exists(t.Units)) {
      EXPECT_EQ(ReadFile(t.UnitFile()), "stale\n");
    }
    EXPECT_TRUE(t.Boxes.Shown().empty());
  }
}

// RefreshServiceRegistration starts this program as it would start hubsvc:
// "-install /silent" registers the unit and ends, like the program's entry.
int main(int argc, char** argv) {
  bool silent = false;
  if (ChooseRunMode(argc, argv, silent) == TRunMode::Install) return InstallService(silent);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
