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
#include "tests/common/TTempDir.h"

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
  // Hidden from its creation on: the service's console is never shown.
  EXPECT_EQ(Output("service").find("window shown"), std::string::npos) << Output("service");

  EXPECT_EQ(service.Stop(), 0);
  EXPECT_TRUE(Holds(notify.ReceiveUntil("STOPPING=1"), "STOPPING=1"));
  EXPECT_NE(Output("service").find(Utf8(u8"服务释放成功...")), std::string::npos);
}

// Ready once the start sequence runs, whatever it then waits for: with the
// defaults written on the first start the service is switched off, and
// without its HQ database it waits for it. systemd would otherwise kill and
// restart a service that does just what it is configured to do.
TEST_F(HubsvcProgram, AsTheServiceItIsReadyWhileSwitchedOffOrWaitingForItsDatabase) {
  struct {
    const char* name;
    std::function<void()> prepare;
    std::string status;
  } cases[] = {
      {"defaults", [&] { fs::remove(Folder.Path() / "hubsvc.ini"); }, "STATUS=service switched off"},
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
  }
}

TEST_F(HubsvcProgram, SecondDesktopStartShowsTheFirstOnesConsoleAndEnds) {
  TRunningProgram first(Start({}, "first", Environment()));
  ASSERT_TRUE(WaitForOutput("first", Utf8(u8"数据服务启动成功")));
  ASSERT_TRUE(WaitForOutput("first", "window hidden"));

  const pid_t second = Start({}, "second", Environment());
  EXPECT_EQ(WaitFor(second, std::chrono::seconds(60)), 0);
  EXPECT_EQ(Output("second"), "");  // no console of its own
  // Shown at its creation, hidden, then shown again at the second's request.
  EXPECT_TRUE(WaitUntil([&] { return Count(Output("first"), "window shown") == 2; })) << Output("first");

  EXPECT_EQ(first.Stop(), 0);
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
