// The built hubsvc refusing what it cannot serve as the operator meant it:
// mistyped commands and switches, settings files and folders that are not
// there, settings that cannot be used (checked before anything listens),
// other machines served without a login; and the settings file's Database
// section reaching a real PostgreSQL server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net/ProtocolCodes.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TProtocolPeer.h"
#include "tests/common/TRawPeer.h"
#include "tests/common/TTempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

class HubsvcSettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    // A copy of its own, so that a settings file it would write stays here.
    Program = Folder.Path() / fs::path(HUBSVC_PROGRAM).filename();
    fs::copy_file(HUBSVC_PROGRAM, Program);
  }

  // The machine settings of every run: no display, no systemd, loopback
  // directories, a runtime folder of its own.
  std::vector<std::string> Environment(std::vector<std::string> extra = {}) const {
    fs::create_directories(Folder.Path() / "run");
    for (const char* setting : {"DISPLAY=", "WAYLAND_DISPLAY=", "NOTIFY_SOCKET=", "INVOCATION_ID=",
                                "HUBSVC_SYSTEMCTL=/bin/false", "HUBSVC_DIRECTORY_HOSTS=127.0.0.1,127.0.0.2,127.0.0.3"}) {
      extra.push_back(setting);
    }
    extra.push_back("XDG_RUNTIME_DIR=" + (Folder.Path() / "run").string());
    return extra;
  }

  // Starts the program; its output goes to out and err beside it.
  pid_t Start(std::vector<std::string> args, const std::vector<std::string>& environment = {}) {
    fs::remove(Out());
    fs::remove(Err());
    args.insert(args.begin(), Program.string());
    return Spawn(args, "/dev/null", Out(), Err(), Environment(environment));
  }
  fs::path Out() const { return Folder.Path() / "out"; }
  fs::path Err() const { return Folder.Path() / "err"; }
  std::string Said() const { return ReadFile(Err()) + ReadFile(Out()); }
  bool WaitOutput(const std::string& text) const {
    for (int i = 0; i < 2000 && ReadFile(Out()).find(text) == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
    return ReadFile(Out()).find(text) != std::string::npos;
  }

  // `serve` on a free port, its log here, and the options.
  std::vector<std::string> Serve(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"serve", "--port", std::to_string(DataPort), "--log-dir",
                                     (Folder.Path() / "log").string()};
    args.insert(args.end(), options.begin(), options.end());
    return args;
  }

  TTempDir Folder;
  fs::path Program;
  const uint16_t DataPort = FreeLoopbackPort();
};

}  // namespace

TEST_F(HubsvcSettingsTest, MistypedCommandsAndSwitchesAreUsageErrors) {
  const fs::path ini = Folder.Path() / "named.ini";
  struct {
    std::vector<std::string> args;
    std::string said;  // the first line on standard error
    bool usage;        // followed by the usage
  } cases[] = {
      {{"sever"}, "hubsvc: sever is no command or switch of this program", true},
      {{"-instal"}, "hubsvc: -instal is no command or switch of this program", true},
      {{"--verison"}, "hubsvc: --verison is no command or switch of this program", true},
      {{"install"}, "hubsvc: install is no command or switch of this program", true},
      {{"/silent", "now"}, "hubsvc: now is no command or switch of this program", true},
      {{"serve", "--bnid", "127.0.0.1"}, "hubsvc serve: --bnid is not an option", true},
      {{"serve", "--ini", ini.string()}, "hubsvc serve: settings file " + ini.string() + " does not exist", false},
      {{"register", "--ini", ini.string()}, "hubsvc register: settings file " + ini.string() + " does not exist",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WaitFor(Start(c.args), 10s), 2) << c.said;
    const std::string err = ReadFile(Err());
    // The first line, without the CR of Windows' text mode.
    std::string first = err.substr(0, err.find('\n'));
    if (first.ends_with('\r')) first.pop_back();
    EXPECT_EQ(first, c.said);
    EXPECT_EQ(err.find("usage") != std::string::npos, c.usage) << err;
    // Nothing of a start: no settings file written, none made where named.
    EXPECT_FALSE(fs::exists(Folder.Path() / "hubsvc.ini")) << c.said;
    EXPECT_FALSE(fs::exists(ini)) << c.said;
  }
  // A registration needs the name the HQ is registered under.
  std::ofstream(ini) << "[SysSet]\r\nRmEnable=Y\r\n";
  EXPECT_EQ(WaitFor(Start({"register", "--ini", ini.string()}), 10s), 2);
  EXPECT_NE(ReadFile(Err()).find("sets no UserName"), std::string::npos) << ReadFile(Err());
}

TEST_F(HubsvcSettingsTest, SettingsThatCannotBeUsedEndTheStartBeforeAnythingListens) {
  const fs::path ini = Folder.Path() / "hq.ini";
  const fs::path openPassword = Folder.Path() / "open.pw";
  std::ofstream(openPassword) << "secret\n";
  fs::permissions(openPassword, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                    fs::perms::others_read);
  const uint16_t httpPort = FreeLoopbackPort();
  struct {
    const char* file;  // the settings file's text after [SysSet]
    std::vector<std::string> options;
    std::vector<std::string> environment;
    std::string said;
  } cases[] = {
      // An INI value takes no comment after it.
      {"[Tls]\r\nPort=5483 ; listen for TLS here too\r\n", {}, {}, "TLS port 5483 ; listen for TLS here too"},
      {"[Tls]\r\nPort=0\r\nCertFile=/nonexistent/hq.pem\r\nKeyFile=/nonexistent/hq.key\r\n", {}, {}, "TLS "},
      {"[Database]\r\nType=Oracle\r\n", {}, {}, "database type Oracle is neither MsSql nor Access"},
      {"[Database]\r\nPort=14 33\r\n", {}, {}, "database port 14 33 is no number"},
      {"[Database]\r\nPasswordFile=missing.pw\r\n", {}, {}, "cannot read the database password file"},
#ifndef _WIN32
      {"[Database]\r\nPasswordFile=open.pw\r\n", {}, {}, "may be read by every account"},
#endif
      {"[Database]\r\nPassword=a\r\nPasswordFile=open.pw\r\n", {"--db-password-file", "/nonexistent.pw"}, {},
       "cannot read the database password file /nonexistent.pw"},
      {"", {}, {"HUBSVC_DATA_DIR=" + (Folder.Path() / "mistyped").string()},
       "the data folder " + (Folder.Path() / "mistyped").string() + " ($HUBSVC_DATA_DIR) does not exist"},
      {"",
       {"--db-type", "Access", "--db-name", (Folder.Path() / "nofolder" / "hq.mdb").string()},
       {},
       "the folder " + (Folder.Path() / "nofolder").string() + " of the database file"},
      {"", {"--bind", "0.0.0.0"}, {}, "no login is set (UserName is empty) and the service would listen on 0.0.0.0"},
  };
  for (const auto& c : cases) {
    std::ofstream(ini, std::ios::binary | std::ios::trunc) << "[SysSet]\r\nRmEnable=Y\r\nAutoDNS=N\r\n" << c.file;
    std::vector<std::string> options = {"--ini", ini.string(), "--http", "127.0.0.1:" + std::to_string(httpPort),
                                        "--bind", "127.0.0.1"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const pid_t pid = Start(Serve(options), c.environment);
    // Neither the HTTP side nor the data port opens, not even for a moment.
    bool listened = false;
    for (int i = 0; i < 300 && !listened && ReadFile(Err()).find(c.said) == std::string::npos; ++i) {
      listened = AcceptsConnections(httpPort) || AcceptsConnections(DataPort);
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(WaitFor(pid, 30s), 1) << c.said;
    EXPECT_FALSE(listened) << c.said;
    EXPECT_NE(ReadFile(Err()).find(c.said), std::string::npos) << c.said << "\n" << Said();
    EXPECT_EQ(ReadFile(Out()).find(U8(u8"远程服务成功启动")), std::string::npos) << Said();
  }
  // The operator's data folder is never made.
  EXPECT_FALSE(fs::exists(Folder.Path() / "mistyped"));
}

TEST_F(HubsvcSettingsTest, OtherMachinesAreServedWithoutALoginOnlyWhenSaidOutright) {
  const fs::path ini = Folder.Path() / "hq.ini";
  std::ofstream(ini) << "[SysSet]\r\nAutoDNS=N\r\n";
  const std::string warning = "warning: no login is set (UserName is empty): whoever reaches port " +
                              std::to_string(DataPort) + " may run any SQL on the HQ database";
  struct {
    std::vector<std::string> options;
    bool warned;
  } cases[] = {
      {{"--bind", "0.0.0.0", "--no-login"}, true},
      {{"--no-login"}, true},
      {{"--bind", "0.0.0.0", "--login-user", "hq", "--login-password", "pw"}, false},
      {{"--bind", "127.0.0.1"}, false},
  };
  for (const auto& c : cases) {
    fs::remove(Folder.Path() / "hq.mdb");
    std::vector<std::string> options = {"--ini", ini.string(), "--db-type", "Access", "--db-name",
                                        (Folder.Path() / "hq.mdb").string()};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const pid_t pid = Start(Serve(options));
    ASSERT_TRUE(WaitOutput(U8(u8"数据服务启动成功"))) << Said();
    // The Access file named with --db-name was made, which the log says.
    EXPECT_NE(ReadFile(Out()).find("database file " + (Folder.Path() / "hq.mdb").string() +
                                   " did not exist: it is made empty"),
              std::string::npos)
        << Said();
    EXPECT_EQ(ReadFile(Out()).find(warning) != std::string::npos, c.warned) << Said();
    EXPECT_TRUE(AcceptsConnections(DataPort));
    StopChild(pid);
    EXPECT_EQ(WaitFor(pid, 30s), 0);
  }
}

TEST_F(HubsvcSettingsTest, AnEmbeddedCatalogMadeForTheWaitIsSaidBeforeIt) {
  const fs::path ini = Folder.Path() / "hq.ini";
  std::ofstream(ini) << "[SysSet]\r\nAutoDNS=N\r\n";
  const fs::path data = Folder.Path() / "data";
  fs::create_directories(data);
  const pid_t pid = Start(Serve({"--ini", ini.string(), "--bind", "127.0.0.1"}), {"HUBSVC_DATA_DIR=" + data.string()});
  ASSERT_TRUE(WaitOutput("waiting for the database: ")) << Said();
  const std::string out = ReadFile(Out());
  const size_t made = out.find("state database file " + (data / "DINE.db").string() + " did not exist: it is made empty");
  EXPECT_LT(made, out.find("waiting for the database: ")) << out;
  StopChild(pid);
  EXPECT_EQ(WaitFor(pid, 30s), 0);
}

TEST_F(HubsvcSettingsTest, TheDatabaseSectionReachesPostgresqlWithThePasswordFromItsFile) {
  const char* pgPort = std::getenv("HUBSVC_TEST_PG_PORT");
  if (pgPort == nullptr) GTEST_SKIP() << "no PostgreSQL server for this run";
  const fs::path ini = Folder.Path() / "hq.ini";
  const fs::path passwordFile = Folder.Path() / "db.pw";
  auto settings = [&](const std::string& password) {
    std::ofstream(passwordFile, std::ios::trunc) << password << "\n";
    fs::permissions(passwordFile, fs::perms::owner_read | fs::perms::owner_write);
    std::ofstream(ini, std::ios::binary | std::ios::trunc)
        << "[SysSet]\r\nAutoDNS=N\r\n[Database]\r\nType=MsSql\r\nServer=127.0.0.1\r\nPort=" << pgPort
        << "\r\nName=hubsvc_test\r\nUser=eComm\r\nPasswordFile=db.pw\r\nDriver=PostgreSQL ANSI\r\n";
  };
  const std::vector<std::string> options = {"serve", "--ini", ini.string(), "--port", std::to_string(DataPort),
                                            "--bind", "127.0.0.1", "--log-dir", (Folder.Path() / "log").string()};
  // A wrong password in the file: the HQ database's wait tells PostgreSQL's
  // refusal, so the section's server, port, user and driver were used.
  settings("not-the-password");
  pid_t pid = Start(options, {"HUBSVC_ODBC_DRIVER="});
  EXPECT_TRUE(WaitOutput("password authentication failed for user \"eComm\"")) << Said();
  StopChild(pid);
  EXPECT_EQ(WaitFor(pid, 30s), 0);

  // The right one: statements run on PostgreSQL (pg_backend_pid is its
  // own).
  settings("hubsvc-test");
  std::vector<std::string> sqlLog = options;
  sqlLog.insert(sqlLog.end(), {"--kind", "ZIRuvuvo"});
  pid = Start(sqlLog, {"HUBSVC_ODBC_DRIVER="});
  ASSERT_TRUE(WaitOutput(U8(u8"数据服务启动成功"))) << Said();
  {
    TProtocolPeer branch(DataPort);
    ASSERT_EQ(branch.Greet(), protocol::kAccepted);
    branch.SendInteger(protocol::kCmdOpenSql);
    branch.SendText("select pg_backend_pid() as pid");
    EXPECT_EQ(branch.ReceiveInteger(), protocol::kSuccess) << branch.ReceiveText();
  }
  StopChild(pid);
  EXPECT_EQ(WaitFor(pid, 30s), 0);
}
