// The built hubsvc run the three ways its entry knows without `serve`: as
// the service systemd started (readiness, status and stop on a real
// notification socket), as the desktop program (one instance), and with
// the install switches. Each run uses a copy of the program in its own
// folder, so that its settings file, unit folder and lock stay there.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/ChildProcess.h"
#include "tests/common/TProgramRun.h"
#include "tests/common/TTempDir.h"
#include "tests/common/TXvfb.h"

namespace fs = std::filesystem;

namespace {

std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

class HubsvcProgram : public testing::Test {
 protected:
  void SetUp() override {
    Program = Folder.Path() / "hubsvc";
    fs::copy_file(HUBSVC_PROGRAM, Program);
    fs::create_directories(Folder.Path() / "data");
    fs::create_directories(Folder.Path() / "run");
    fs::create_directories(Folder.Path() / "units");
    // The HQ database the console waits for, and settings that switch the
    // service on without registering anywhere.
    const std::string database = (Folder.Path() / "data" / "DINE.db").string();
    ASSERT_EQ(std::system(("sqlite3 '" + database +
                           "' \"create table tbl_posInfo(name varchar(50), value varchar(255));"
                           " insert into tbl_posInfo values('SysType','HQ');\"")
                              .c_str()),
              0);
    std::ofstream(Folder.Path() / "hubsvc.ini") << "[SysSet]\nRmEnable=Y\nAutoDNS=N\n";
  }

  // The machine settings every run gets, after extra: its own data, runtime
  // and unit folders, a systemctl that records its arguments, loopback
  // directories.
  std::vector<std::string> Environment(std::vector<std::string> extra = {}) const {
    const fs::path systemctl = Folder.Path() / "systemctl";
    if (!fs::exists(systemctl)) {
      std::ofstream(systemctl) << "#!/bin/sh\necho \"$@\" >> '" << (Folder.Path() / "systemctl.log").string()
                               << "'\n";
      fs::permissions(systemctl, fs::perms::owner_all);
    }
    std::vector<std::string> settings = {
        "HUBSVC_DATA_DIR=" + (Folder.Path() / "data").string(),
        "XDG_RUNTIME_DIR=" + (Folder.Path() / "run").string(),
        "HUBSVC_SYSTEMD_UNIT_DIR=" + (Folder.Path() / "units").string(),
        "HUBSVC_SYSTEMCTL=" + systemctl.string(),
        // An account every system has: the install makes none.
        "HUBSVC_SERVICE_USER=daemon",
        "HUBSVC_DIRECTORY_HOSTS=127.0.0.1,127.0.0.2,127.0.0.3",
        "NOTIFY_SOCKET=",
        "INVOCATION_ID=",
        // No display: the console runs headless and its lines are read here.
        "DISPLAY=",
        "WAYLAND_DISPLAY=",
        "QT_QPA_PLATFORM=",
    };
    // A program reads the first entry of a name: the extra settings first.
    extra.insert(extra.end(), settings.begin(), settings.end());
    return extra;
  }

  pid_t Start(const std::vector<std::string>& args, const std::string& name,
              const std::vector<std::string>& environment) const {
    std::vector<std::string> all = {Program.string()};
    all.insert(all.end(), args.begin(), args.end());
    return Spawn(all, "/dev/null", Folder.Path() / (name + ".out"), Folder.Path() / (name + ".err"), environment);
  }

  std::string Output(const std::string& name) const { return ReadFile(Folder.Path() / (name + ".out")); }
  std::string Errors(const std::string& name) const { return ReadFile(Folder.Path() / (name + ".err")); }

  // The windows beside the program, where it looks for them.
  void CopyWindowsPlugin() const { fs::copy_file(HUBSVC_WINDOWS_PLUGIN, Folder.Path() / "hubsvc-windows.so"); }

  // The state the console window of the program pid asks the X server on
  // display for ("Normal" or "Iconic"); empty while it has none.
  std::string ConsoleWindowState(const std::string& display, pid_t pid) const {
    const std::vector<std::string> environment = {"DISPLAY=" + display};
    const std::string window =
        RunProgram({"/usr/bin/xdotool", "search", "--pid", std::to_string(pid), "--name", "V306"},
                   Folder.Path() / "xdotool", "", environment)
            .Out;
    if (window.empty()) return "";
    const std::string hints =
        RunProgram({"/usr/bin/xprop", "-id", window.substr(0, window.find('\n')), "WM_HINTS"}, Folder.Path() / "xprop",
                   "", environment)
            .Out;
    const std::string before = "Initial state is ";
    const size_t at = hints.find(before);
    return at == std::string::npos ? "" : hints.substr(at + before.size(), hints.find(' ', at + before.size()) - at - before.size());
  }

  // Waits until the run's standard output holds text.
  bool WaitForOutput(const std::string& name, const std::string& text) const {
    return WaitUntil([&] { return Output(name).find(text) != std::string::npos; });
  }

  static bool WaitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 600; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  static int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }

  TTempDir Folder;
  fs::path Program;
};

// A datagram socket standing where systemd's notification socket would be.
class TNotifySocket {
 public:
  explicit TNotifySocket(const fs::path& path) : Path(path.string()) {
    Handle = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, Path.c_str(), std::min(Path.size(), sizeof address.sun_path - 1));
    bind(Handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~TNotifySocket() { close(Handle); }

  // The messages until one starts with prefix (that one included), or all
  // that came within 60 s.
  std::vector<std::string> ReceiveUntil(const std::string& prefix) {
    std::vector<std::string> messages;
    pollfd ready{Handle, POLLIN, 0};
    while (poll(&ready, 1, 60000) == 1) {
      char buffer[4096];
      const ssize_t count = recv(Handle, buffer, sizeof buffer, 0);
      if (count < 0) break;
      messages.emplace_back(buffer, static_cast<size_t>(count));
      if (messages.back().rfind(prefix, 0) == 0) break;
    }
    return messages;
  }

  const std::string Path;

 private:
  int Handle = -1;
};

// A started program that a failed assertion leaves running is ended with
// the test.
class TRunningProgram {
 public:
  explicit TRunningProgram(pid_t pid) : Pid(pid) {}
  ~TRunningProgram() {
    if (Pid > 0 && kill(Pid, SIGKILL) == 0) WaitFor(Pid, std::chrono::seconds(10));
  }
  TRunningProgram(const TRunningProgram&) = delete;
  TRunningProgram& operator=(const TRunningProgram&) = delete;

  // Stops it with SIGTERM and answers its exit code.
  int Stop() {
    kill(Pid, SIGTERM);
    const int code = WaitFor(Pid, std::chrono::seconds(60));
    Pid = -1;
    return code;
  }

 private:
  pid_t Pid;
};

bool Holds(const std::vector<std::string>& messages, const std::string& text) {
  for (const auto& message : messages) {
    if (message.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

TEST_F(HubsvcProgram, AsTheServiceSystemdStartedItReportsReadinessStatusAndStop) {
  TNotifySocket notify(Folder.Path() / "notify");
  TRunningProgram service(Start({}, "service", Environment({"NOTIFY_SOCKET=" + notify.Path, "INVOCATION_ID=1"})));
  const std::vector<std::string> started = notify.ReceiveUntil("READY=1");
  ASSERT_FALSE(started.empty());
  EXPECT_EQ(started.back(), "READY=1");
  // The status lines follow the start: the database's system type among them.
  const std::vector<std::string> status = notify.ReceiveUntil(Utf8(u8"STATUS=[系统类型]:餐饮服务"));
  EXPECT_TRUE(Holds(status, Utf8(u8"STATUS=[系统类型]:餐饮服务")));
  // Without a window nothing is said of one.
  EXPECT_EQ(Output("service").find(" window "), std::string::npos) << Output("service");

  EXPECT_EQ(service.Stop(), 0);
  EXPECT_TRUE(Holds(notify.ReceiveUntil("STOPPING=1"), "STOPPING=1"));
  EXPECT_NE(Output("service").find(Utf8(u8"服务释放成功...")), std::string::npos);
}

// Ready once the start sequence runs, whatever it then waits for: with the
// defaults written on the first start the service is switched off, and
// without its HQ database it waits for it. systemd would otherwise kill and
// restart a service that does just what it is configured to do. The
// journal hears why, once.
TEST_F(HubsvcProgram, AsTheServiceItIsReadyWhileSwitchedOffOrWaitingForItsDatabase) {
  const std::string ini = (fs::canonical(Folder.Path()) / "hubsvc.ini").string();
  struct {
    const char* name;
    std::function<void()> prepare;
    std::string status;
  } cases[] = {
      {"defaults", [&] { fs::remove(Folder.Path() / "hubsvc.ini"); },
       "STATUS=service switched off (RmEnable=N in " + ini + ")"},
      {"no HQ database",
       [&] {
         std::ofstream(Folder.Path() / "hubsvc.ini") << "[SysSet]\nRmEnable=Y\nAutoDNS=N\n";
         std::ofstream(Folder.Path() / "data" / "DINE.db", std::ios::trunc);
       },
       "STATUS=waiting for the database: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    TNotifySocket notify(Folder.Path() / (std::string("notify-") + c.name));
    TRunningProgram service(
        Start({}, c.name, Environment({"NOTIFY_SOCKET=" + notify.Path, "INVOCATION_ID=1"})));
    const std::vector<std::string> started = notify.ReceiveUntil("READY=1");
    ASSERT_FALSE(started.empty());
    EXPECT_EQ(started.back(), "READY=1");
    EXPECT_TRUE(Holds(notify.ReceiveUntil(c.status), c.status)) << Output(c.name);
    EXPECT_EQ(service.Stop(), 0);
    EXPECT_EQ(Count(Output(c.name), " state " + c.status.substr(std::strlen("STATUS="))), 1) << Output(c.name);
  }
}

// On an X server (without a window manager or a notification area, where
// the console minimises itself in place of hiding) the program opens its
// console window; a second start shows it again and ends.
TEST_F(HubsvcProgram, OnAnXServerTheConsoleOpensAndASecondStartShowsIt) {
  TXvfb server(Folder.Path());
  ASSERT_FALSE(server.Display.empty()) << server.Errors();
  CopyWindowsPlugin();
  const std::vector<std::string> environment = Environment({"DISPLAY=" + server.Display});
  const pid_t pid = Start({}, "first", environment);
  TRunningProgram first(pid);
  EXPECT_TRUE(WaitUntil([&] { return ConsoleWindowState(server.Display, pid) == "Iconic"; })) << Errors("first");

  const pid_t second = Start({}, "second", environment);
  EXPECT_EQ(WaitFor(second, std::chrono::seconds(60)), 0);
  EXPECT_EQ(Output("second") + Errors("second"), "");  // no console of its own
  EXPECT_TRUE(WaitUntil([&] { return ConsoleWindowState(server.Display, pid) == "Normal"; })) << Errors("first");

  EXPECT_EQ(first.Stop(), 0);
  // The console's lines are the window's, none on standard output.
  EXPECT_EQ(Output("first"), "");
  EXPECT_EQ(Errors("first").find("no display reachable"), std::string::npos) << Errors("first");
}

// A DISPLAY no X server answers, as one left over from `ssh -X` or kept by
// sudo: the windows would end the program, so it runs without them and
// says so once.
TEST_F(HubsvcProgram, WithADisplayNoServerAnswersItRunsWithoutWindowsAndSaysSoOnce) {
  CopyWindowsPlugin();
  const std::string display = FreeDisplay();
  TRunningProgram program(Start({}, "stale", Environment({"DISPLAY=" + display})));
  EXPECT_TRUE(WaitForOutput("stale", Utf8(u8"数据服务启动成功"))) << Errors("stale");
  EXPECT_EQ(program.Stop(), 0);
  EXPECT_EQ(Count(Errors("stale"), "hubsvc: no display reachable at DISPLAY=" + display + "; running without windows\n"),
            1)
      << Errors("stale");
}

// Switched off in its settings file, the program says so and where, once
// each time it becomes so; a SIGHUP that changes nothing repeats nothing.
TEST_F(HubsvcProgram, SwitchedOffItSaysSoOnceEachTimeAndNothingOfAWindow) {
  const fs::path ini = fs::canonical(Folder.Path()) / "hubsvc.ini";
  std::ofstream(ini) << "[SysSet]\nRmEnable=N\nAutoDNS=N\n";
  const pid_t pid = Start({}, "off", Environment());
  TRunningProgram program(pid);
  const std::string line = " state service switched off (RmEnable=N in " + ini.string() + ")\n";
  ASSERT_TRUE(WaitForOutput("off", line)) << Output("off") << Errors("off");

  kill(pid, SIGHUP);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::ofstream(ini) << "[SysSet]\nRmEnable=Y\nAutoDNS=N\n";
  kill(pid, SIGHUP);
  ASSERT_TRUE(WaitForOutput("off", Utf8(u8"数据服务启动成功"))) << Output("off");
  EXPECT_EQ(Count(Output("off"), line), 1) << Output("off");

  std::ofstream(ini) << "[SysSet]\nRmEnable=N\nAutoDNS=N\n";
  kill(pid, SIGHUP);
  EXPECT_TRUE(WaitUntil([&] { return Count(Output("off"), line) == 2; })) << Output("off");
  EXPECT_EQ(program.Stop(), 0);
  EXPECT_EQ(Output("off").find(" window "), std::string::npos) << Output("off");
}

TEST_F(HubsvcProgram, InstallAndUninstallSwitches) {
  struct {
    std::vector<std::string> args;
    const char* printed;  // on standard error, where message boxes go without a display
    bool unitAfter;
  } cases[] = {
      {{"-INSTALL"}, "Service installed successfully", true},
      {{"/install", "/silent"}, "Service NJHubsvc failed to install with error:", true},  // already there
      {{"/Uninstall", "-silent"}, "", false},
      {{"-uninstall"}, "Service NJHubsvc failed to uninstall with error:", false},
  };
  for (const auto& c : cases) {
    const pid_t pid = Start(c.args, "switch", Environment());
    const int code = WaitFor(pid, std::chrono::seconds(60));
    const std::string errors = ReadFile(Folder.Path() / "switch.err");
    EXPECT_EQ(code, c.printed[0] == '\0' || std::string(c.printed).find("failed") == std::string::npos ? 0 : 1)
        << c.args[0];
    if (c.printed[0] == '\0') {
      EXPECT_EQ(errors, "") << c.args[0];
    } else {
      EXPECT_NE(errors.find(c.printed), std::string::npos) << c.args[0] << ": " << errors;
    }
    EXPECT_EQ(fs::exists(Folder.Path() / "units" / "njhubsvc.service"), c.unitAfter) << c.args[0];
  }
  const std::string systemctl = ReadFile(Folder.Path() / "systemctl.log");
  EXPECT_NE(systemctl.find("enable njhubsvc.service"), std::string::npos) << systemctl;
  EXPECT_NE(systemctl.find("disable njhubsvc.service"), std::string::npos) << systemctl;
}
