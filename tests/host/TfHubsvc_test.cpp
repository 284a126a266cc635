// The console's logic without a display: driven as its window would be, with
// the timers fired by the test (which acts as the console's thread and runs
// its loop), a real listener on 127.0.0.1, real embedded database files and
// directory endpoints on 127.0.0.x:9528.
#include "host/TfHubsvc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "db/DbHelpers.h"
#include "db/TSessionPool.h"
#include "directory/HqAddressRegistration.h"
#include "host/TConsoleLoop.h"
#include "net/ProtocolCodes.h"
#include "platform/MessageBox.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TProtocolPeer.h"
#include "tests/common/TTempDir.h"
#include "tests/common/TestVariables.h"
#include "TConsoleFixture.h"
#include "TScriptedEndpoint.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Reinterprets the char8_t literal's bytes as char, so u8"..." text can be searched for in the
// std::string that ReadFile returns for the child's output.
std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// The exact error text for a database that is not an HQ one. It is compared verbatim, both as a
// log entry and inside the parentheses of TestDatabase's answer.
const char kNotHq[] = "系统安装类型非【总部】不能提供服务!";

// What the window would show, as the console told it.
class TTestView : public TConsoleView {
 public:
  void SetCaption(const std::string& caption) override { Caption = caption; }
  void SetSize(int width, int height) override {
    Width = width;
    Height = height;
  }
  void SetVisible(bool visible) override { Visible = visible; }
  void SetSwitch(const std::string& value) override { Switch = value; }
  void SetContentColumnWidth(int width) override { ContentColumnWidth = width; }
  void AttachLog(TIOer&) override { LogAttached = true; }
  // Records each box as "caption|text" in Boxes. It returns Answer, or the default button taken
  // from flags when Answer is 0.
  int MessageBox(const std::string& text, unsigned flags, const std::string& caption) override {
    Boxes.push_back(caption + "|" + text);
    return Answer ? Answer : DefaultButton(flags);
  }
  // Always declines the settings form, so no test here goes through it.
  bool ShowSetForm(TfHubsvc&) override { return false; }

  std::string Caption, Switch;
  int Width = 0, Height = 0, ContentColumnWidth = 0;
  bool Visible = false, LogAttached = false;
  std::vector<std::string> Boxes;
  // 0 means "press the box's default button"; any other value is returned as the pressed button.
  int Answer = 0;
};

// The project's own directory on one loopback address, port 9528.
std::unique_ptr<TRmodbSvr> StartDirectory(TIOer& log, const fs::path& file, const char* address) {
  // A directory server on kDirectoryPort, bound to the one loopback address given, so several can
  // run side by side on 127.0.0.x.
  auto server = std::make_unique<TRmodbSvr>(kDirectoryPort, &log, false);
  server->Core().BindTo = address;
  server->Core().ThreadCacheSize = 4;
  server->Core().Start();
  // EXPECT rather than ASSERT because the function must still return the server; a failure usually
  // means another process holds that address and port.
  EXPECT_TRUE(server->WaitUntilListening()) << address << ":9528 is taken";
  // SvrInfo is filled only after the listener is up and before StartService, which reports "OK" on
  // success.
  TSvrInfo& info = server->SvrInfo;
  info.DbInfo.DbType = "Access";
  info.DbInfo.DbName = file.string();
  info.SvrKind = "KitAndDns";
  info.SysType = "DINE";
  info.SvrVersion = "V305";
  info.ShowClients = "N";
  EXPECT_EQ(server->StartService(), "OK");
  return server;
}

class ConsoleTest : public TConsoleFixture {
 protected:
  // Console is declared after the fixture's own state. Without this reset, it would only be
  // destroyed after TConsoleFixture::TearDown had already run.
  void TearDown() override {
    Console.reset();
    TConsoleFixture::TearDown();
  }

  // FormCreate reads (or, when absent, writes) the settings file and sizes and shows View, as the
  // first test checks.
  void Create() {
    Console = std::make_unique<TfHubsvc>(View, Loop, Options);
    Console->FormCreate();
  }

  // Timer1, then TimerInit until the service runs.
  void StartUp() {
    Create();
    Console->Timer1.Fire();
    Console->TimerInit.Fire();
    ASSERT_TRUE(Loop.RunUntil([&] { return Console->ServiceRunning; }, 60s));
    ASSERT_NE(Port, 0);
  }

  // Keeps log view order, so back() is the newest error. Log() is only non-null once the console
  // has started logging.
  std::vector<std::string> Errors() const {
    std::vector<std::string> errors;
    for (const auto& entry : Console->Log()->LogViewSnapshot()) {
      if (entry.IconIndex == lkError) errors.push_back(entry.Text);
    }
    return errors;
  }

  // Asks the directory on kDirectoryPort for the address registered for user, using the
  // tab-separated GetHqIp query, and returns the reply text.
  std::string HqAddressAt(const char* user) {
    TProtocolPeer client(kDirectoryPort);
    EXPECT_EQ(client.Greet(), protocol::kAccepted);
    return client.ServerInfo(std::string("GetHqIp\t") + user + "\t");
  }

  // Console holds references to View and Loop. Being declared last, it is destroyed before them.
  TTestView View;
  TConsoleLoop Loop;
  std::unique_ptr<TfHubsvc> Console;
};

}  // namespace

// With no settings file the defaults are written with CRLF line ends, and the switch "N" gives the
// small 435×144 window.
TEST_F(ConsoleTest, FirstStartWithoutSettingsFileWritesDefaultsAndStaysOff) {
  Create();
  EXPECT_EQ(View.Caption, "收银系统服务程序【V306】");
  EXPECT_EQ(View.Switch, "N");
  EXPECT_EQ(View.Width, 435);
  EXPECT_EQ(View.Height, 144);
  EXPECT_TRUE(View.Visible);
  EXPECT_EQ(ReadFile(Ini),
            "[SysSet]\r\nRmEnable=N\r\nSysType=DINE\r\nAutoDNS=Y\r\nShowConDtl=N\r\nUserName=\r\nPassword=\r\n"
            "DnsIndex=1\r\n");

  // Timer1 hides the window and disables itself. With RmEnable=N, TimerInit then turns itself off
  // without creating a log or server.
  Console->Timer1.Fire();
  EXPECT_FALSE(View.Visible);
  EXPECT_FALSE(Console->Timer1.Enabled());
  Console->TimerInit.Fire();
  // The predicate is never true, so the loop simply runs for 300 ms, giving any queued work a
  // chance to show up.
  Loop.RunUntil([] { return false; }, 300ms);
  EXPECT_FALSE(Console->TimerInit.Enabled());
  EXPECT_EQ(Console->Log(), nullptr);  // no log entry: the log does not even exist
  EXPECT_EQ(Console->Server(), nullptr);
  EXPECT_FALSE(fs::exists(Folder.Path() / "data" / "DINE.db"));  // no connection attempted
}

// The layout only checks for "N", so "y" gets the large window; the start only accepts exactly
// "Y", so no server is made.
TEST_F(ConsoleTest, ServiceModeIsHiddenFromCreationAndLowerCaseYIsNotEnabled) {
  WriteIni("RmEnable=y\r\n");
  Options.ServiceMode = true;
  Create();
  EXPECT_FALSE(View.Visible);
  EXPECT_EQ(View.Width, 603);  // "y" is not "N"...
  Console->Timer1.Fire();
  Console->TimerInit.Fire();
  EXPECT_EQ(Console->Server(), nullptr);  // ...nor "Y"
  // The file is left byte for byte as written, so nothing was saved back.
  EXPECT_EQ(ReadFile(Ini), "[SysSet]\r\nRmEnable=y\r\n");
  // Another instance asks for the console.
  Console->TrayIcon1DblClick();
  EXPECT_TRUE(View.Visible);
}

// The database file does not exist yet, so the connection test must fail.
TEST_F(ConsoleTest, WaitsSilentlyForTheDatabaseAndStartsOnceItAppears) {
  WriteIni("RmEnable=Y\r\nAutoDNS=N\r\n");
  Create();
  EXPECT_EQ(View.Width, 603);
  EXPECT_EQ(View.Height, 443);
  Console->Timer1.Fire();
  EXPECT_FALSE(View.Visible);
  // The failed test and its pause run off the console's thread; then
  // TimerInit comes back on, and nothing has been logged.
  Console->TimerInit.Fire();
  // TimerInit is off while the failed test and its pause run, and is switched back on afterwards
  // without any log entry.
  EXPECT_FALSE(Console->TimerInit.Enabled());
  ASSERT_TRUE(Loop.RunUntil([&] { return Console->TimerInit.Enabled(); }, 30s));
  EXPECT_EQ(Console->Log(), nullptr);
  EXPECT_EQ(Console->Server(), nullptr);

  // Once the database exists, the next TimerInit fire starts the service. The start also sets the
  // content column width to 242.
  MakeDatabase("HQ");
  Console->TimerInit.Fire();
  ASSERT_TRUE(Loop.RunUntil([&] { return Console->ServiceRunning; }, 30s));
  EXPECT_TRUE(AcceptsConnections(Port));
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(View.ContentColumnWidth, 242);
  EXPECT_FALSE(Console->DnsTimer.Enabled());  // AutoDNS is "N"
}

TEST_F(ConsoleTest, NotAnHqDatabaseIsLoggedYetClientsAreServedAndTheAddressRegistered) {
  TIOer directoryLog(false, "", false);
  auto directory = StartDirectory(directoryLog, Folder.Path() / "directory.mdb", "127.0.0.1");
  MakeDatabase("MART");
  WriteIni("RmEnable=Y\r\nUserName=HQ01\r\nPassword=pw\r\n");
  StartUp();

  EXPECT_EQ(Errors(), std::vector<std::string>{kNotHq});
  TProtocolPeer client(Port);
  EXPECT_EQ(client.Greet(), 1001);
  EXPECT_EQ(client.Login("HQ01", "pw"), 1001);
  EXPECT_EQ(client.Exec("select 1"), "OK");

  // Endpoint 1 (the default) is down, endpoint 2 answered and is kept.
  EXPECT_EQ(Console->Log()->StatusValue("SysIpAddr"), "127.0.0.1");
  EXPECT_EQ(HqAddressAt("HQ01"), "127.0.0.1");
  // The endpoint that answered is kept, both in Settings and in the settings file, so the next
  // registration goes there first.
  EXPECT_EQ(Console->Settings.DnsIndex, "2");
  EXPECT_NE(ReadFile(Ini).find("DnsIndex=2\r\n"), std::string::npos);
  EXPECT_TRUE(Console->DnsTimer.Enabled());
}

TEST_F(ConsoleTest, SwitchingOffWhileRunningClosesTheListenerAndSavesTheFile) {
  MakeDatabase("HQ");
  WriteIni("RmEnable=Y\r\nAutoDNS=N\r\n");
  StartUp();
  ASSERT_TRUE(AcceptsConnections(Port));

  // Switching off destroys the server and closes its port, shrinks the window to 435×144 and saves
  // RmEnable=N.
  Console->ERmEnableChange("N");
  EXPECT_EQ(Console->Server(), nullptr);
  EXPECT_FALSE(Console->ServiceRunning);
  EXPECT_FALSE(AcceptsConnections(Port));
  EXPECT_EQ(View.Width, 435);
  EXPECT_EQ(View.Height, 144);
  EXPECT_NE(ReadFile(Ini).find("RmEnable=N\r\n"), std::string::npos);

  // "启用" alone only enlarges the window; the service stays off.
  Console->ERmEnableChange("Y");
  EXPECT_EQ(View.Width, 603);
  EXPECT_EQ(Console->Server(), nullptr);
  EXPECT_NE(ReadFile(Ini).find("RmEnable=N\r\n"), std::string::npos);
}

TEST_F(ConsoleTest, RegistersEveryPeriodUntilTheDirectoryAnswersAnError) {
  TIOer directoryLog(false, "", false);
  auto directory = StartDirectory(directoryLog, Folder.Path() / "directory.mdb", "127.0.0.1");
  MakeDatabase("HQ");
  WriteIni("RmEnable=Y\r\nUserName=HQ01\r\nPassword=pw\r\nDnsIndex=2\r\n");
  // DnsTimer is shortened to 200 ms and registered with the loop before FormCreate, so one second
  // covers five periods.
  Console = std::make_unique<TfHubsvc>(View, Loop, Options);
  Console->DnsTimer.Interval = 200ms;
  Loop.AddTimer(Console->DnsTimer);
  Console->FormCreate();
  Console->Timer1.Fire();
  Console->TimerInit.Fire();
  ASSERT_TRUE(Loop.RunUntil([&] { return Console->ServiceRunning; }, 60s));
  ASSERT_TRUE(Console->DnsTimer.Enabled());

  // Each period registers again: the status value reappears.
  for (int round = 0; round < 2; ++round) {
    // Blanking the status value and waiting for it to come back proves a fresh registration; two
    // rounds prove the repetition.
    Console->Log()->SetStatusValue("SysIpAddr", "");
    ASSERT_TRUE(Loop.RunUntil([&] { return Console->Log()->StatusValue("SysIpAddr") == "127.0.0.1"; }, 30s));
  }

  // The directory now reports an error: the timer stops.
  directory.reset();
  // Answers every visit with 1001 followed by an ErrMsg reply. The console logs the text after
  // "ErrMsg", shows the failure status and stops DnsTimer.
  TScriptedEndpoint refusing("127.0.0.1", kDirectoryPort, 1001, "ErrMsg:HQ01 is locked");
  ASSERT_TRUE(Loop.RunUntil([&] { return !Console->DnsTimer.Enabled(); }, 30s));
  EXPECT_EQ(Console->Log()->StatusValue("SysIpAddr"), "获取外网IP失败");
  EXPECT_EQ(Errors().back(), ":HQ01 is locked");
  // The visit count is taken once the timer has stopped. After a second of further loop time, no
  // later visit may have arrived.
  const size_t visits = refusing.Visits(1).size();
  Loop.RunUntil([] { return false; }, 1s);  // five periods
  EXPECT_EQ(refusing.Visits(visits + 1, 0).size(), visits);
  EXPECT_TRUE(Console->ServiceRunning);  // the service itself is untouched
}

// SIGHUP's reload: a start empties the log view, so a marker entry shows
// whether the service was restarted.
TEST_F(ConsoleTest, ReloadedSettingsRestartOnlyForValuesThatNeedIt) {
  MakeDatabase("HQ");
  WriteIni("RmEnable=Y\r\nAutoDNS=N\r\nUserName=hq\r\nPassword=a\r\n");
  StartUp();
  // Each start empties the log view, so a missing marker means the service was restarted.
  const auto hasMarker = [&] {
    for (const auto& entry : Console->Log()->LogViewSnapshot()) {
      if (entry.Text == "marker") return true;
    }
    return false;
  };
  Console->Log()->Log("marker", lkInfo);

  // ShowConDtl alone is applied in place: the marker survives and Settings shows the new value.
  WriteIni("RmEnable=Y\r\nAutoDNS=N\r\nUserName=hq\r\nPassword=a\r\nShowConDtl=Y\r\n");
  Console->ReloadSettings();
  EXPECT_TRUE(hasMarker());
  EXPECT_EQ(Console->Settings.ShowConDtl, "Y");

  // A new password restarts the service. Afterwards the old password "a" gets 1002 and the new "b"
  // gets 1001.
  WriteIni("RmEnable=Y\r\nAutoDNS=N\r\nUserName=hq\r\nPassword=b\r\n");
  Console->ReloadSettings();
  EXPECT_FALSE(hasMarker());
  EXPECT_TRUE(Console->ServiceRunning);
  for (const auto& [password, reply] : {std::pair{"a", 1002}, std::pair{"b", 1001}}) {
    TProtocolPeer client(Port);
    ASSERT_EQ(client.Greet(), 1001);
    EXPECT_EQ(client.Login("hq", password), reply) << password;
  }

  // Another database in the Database section restarts the service on it;
  // another ODBC driver waits for the next start.
  {
    TDbConnection other;
    other.ConnectionString = BuildSqlConnStr("127.0.0.1", "eComm", "QWLMTRXPNK@bvhdfyg", "HQ2");
    other.Execute("create table tbl_posInfo(name varchar(50), value varchar(50))");
    other.Execute("insert into tbl_posInfo values('SysType', 'HQ')");
  }
  Console->Log()->Log("marker", lkInfo);
  // The unknown driver does not stop the restart on HQ2, so it is not applied at this reload.
  WriteIni("RmEnable=Y\r\nAutoDNS=N\r\nUserName=hq\r\nPassword=b\r\n[Database]\r\nName=HQ2\r\nDriver=No Such\r\n");
  Console->ReloadSettings();
  EXPECT_FALSE(hasMarker());
  ASSERT_NE(Console->Server(), nullptr);
  EXPECT_EQ(Console->Server()->Parameters()->DbInfo.DbName, "HQ2");
  EXPECT_TRUE(Console->ServiceRunning);

  // Turning the switch off through a reload also removes the server and shrinks the window.
  WriteIni("RmEnable=N\r\n");
  Console->ReloadSettings();
  EXPECT_EQ(Console->Server(), nullptr);
  EXPECT_EQ(View.Width, 435);
}

TEST_F(ConsoleTest, ExitAsksFirstAndTheCloseButtonOnlyHides) {
  Create();
  int closedWith = -1;
  Console->OnClosed = [&](int code) { closedWith = code; };
  View.Visible = true;
  // The close button only hides the window; FormClose returning false keeps the form alive.
  EXPECT_FALSE(Console->FormClose());
  EXPECT_FALSE(View.Visible);

  View.Answer = 0;  // the box's default button, which is No
  // With the default No, E1Click neither sets ExitRequested nor calls OnClosed.
  Console->E1Click();
  ASSERT_EQ(View.Boxes.size(), 1u);
  EXPECT_EQ(View.Boxes[0],
            "提示|重要提示:\r\n\r\n服务程序退出后，前后台收银系统将不能使用！\r\n\r\n确定要退出?");
  EXPECT_FALSE(Console->ExitRequested);
  EXPECT_EQ(closedWith, -1);

  // Yes sets ExitRequested and calls OnClosed with 0.
  View.Answer = mb::kIdYes;
  Console->E1Click();
  EXPECT_TRUE(Console->ExitRequested);
  EXPECT_EQ(closedWith, 0);
}

TEST_F(ConsoleTest, ClearEmptiesTheLogViewButKeepsTheStatusView) {
  MakeDatabase("MART");
  WriteIni("RmEnable=Y\r\nAutoDNS=N\r\n");
  StartUp();
  ASSERT_FALSE(Console->Log()->LogViewSnapshot().empty());
  const auto status = Console->Log()->StatusViewSnapshot();
  // The log view is emptied, but the status view is compared equal to the copy taken just before.
  Console->BtnClearClick();
  EXPECT_TRUE(Console->Log()->LogViewSnapshot().empty());
  EXPECT_EQ(Console->Log()->StatusViewSnapshot(), status);
}

TEST(TestDatabase, AnswersOkOrTheErrorInParentheses) {
  TTempDir folder;
  // HUBSVC_DATA_DIR puts the embedded database files in the temp folder. The pool is cleared
  // before the variable is unset, at the end.
  SetVariable("HUBSVC_DATA_DIR", folder.Path().string());
  UnsetVariable("HUBSVC_ODBC_DRIVER");
  const auto text = [](const char* catalog) {
    return BuildSqlConnStr("127.0.0.1", "eComm", "QWLMTRXPNK@bvhdfyg", catalog);
  };
  // DINE holds SysType HQ and MART holds SC.
  for (const auto& [catalog, value] : {std::pair{"DINE", "HQ"}, std::pair{"MART", "SC"}}) {
    TDbConnection connection;
    connection.ConnectionString = text(catalog);
    connection.Execute("create table tbl_posInfo(name varchar(50), value varchar(50))");
    connection.Execute(std::string("insert into tbl_posInfo values('SysType', '") + value + "')");
  }
  // The second argument accepts a non-HQ database, so MART is "OK" with true and an error with
  // false. The catalog PLAY was never created, so it also answers with an error.
  EXPECT_EQ(TfHubsvc::TestDatabase(text("DINE"), false), "OK");
  EXPECT_EQ(TfHubsvc::TestDatabase(text("MART"), true), "OK");
  EXPECT_EQ(TfHubsvc::TestDatabase(text("MART"), false), std::string("错误(") + kNotHq + ")");
  const std::string missing = TfHubsvc::TestDatabase(text("PLAY"), true);
  EXPECT_EQ(missing.rfind("错误(", 0), 0u) << missing;
  TSessionPool::Instance().Clear();
  UnsetVariable("HUBSVC_DATA_DIR");
}

// `hubsvc serve` as an operator runs it: the login account comes from the
// settings file, and the file is left as it was.
TEST(ServeProgram, EnforcesTheLoginFromTheSettingsFile) {
  TTempDir folder;
  const fs::path data = folder.Path() / "data";
  {
    // Connections are closed and the session pool emptied before the child process opens the same
    // database file.
    SetVariable("HUBSVC_DATA_DIR", data.string());
    fs::create_directories(data);
    TDbConnection connection;
    connection.ConnectionString = BuildSqlConnStr("127.0.0.1", "eComm", "QWLMTRXPNK@bvhdfyg", "DINE");
    connection.Execute("create table tbl_posInfo(name varchar(50), value varchar(50))");
    connection.Execute("insert into tbl_posInfo values('SysType', 'HQ')");
    connection.Close();
    TSessionPool::Instance().Clear();
    UnsetVariable("HUBSVC_DATA_DIR");
  }
  const fs::path ini = folder.Path() / "hq.ini";
  const std::string settings = "[SysSet]\r\nRmEnable=N\r\nUserName=hq\r\nPassword=secret\r\nAutoDNS=N\r\n";
  // Written in binary so the CRLFs stay as they are, for the byte-for-byte comparison at the end.
  std::ofstream(ini, std::ios::binary) << settings;
  const uint16_t port = FreeLoopbackPort();
  const fs::path out = folder.Path() / "serve.out";
  // Standard input comes from /dev/null, output and errors go to files, and the environment
  // supplies the data folder and three directory hosts.
  const pid_t pid = Spawn({HUBSVC_PROGRAM, "serve", "--ini", ini.string(), "--port", std::to_string(port),
                           "--log-dir", (folder.Path() / "log").string(), "--max-packet-mib", "1"},
                          "/dev/null", out, folder.Path() / "serve.err",
                          {"HUBSVC_DATA_DIR=" + data.string(), "HUBSVC_DIRECTORY_HOSTS=127.0.0.1,127.0.0.2,127.0.0.3"});
  // Polls up to 3000 × 10 ms, that is 30 s, for the start message in the child's output.
  for (int i = 0; i < 3000 && ReadFile(out).find(U8(u8"数据服务启动成功")) == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(ReadFile(out).find(U8(u8"数据服务启动成功")), std::string::npos) << ReadFile(out);
  EXPECT_NE(ReadFile(out).find(U8(u8"远程服务按命令行要求启动")), std::string::npos);

  {
    // Without a login, Exec does not answer "OK".
    TProtocolPeer stranger(port);
    ASSERT_EQ(stranger.Greet(), 1001);
    EXPECT_NE(stranger.Exec("select 1"), "OK");
  }
  {
    TProtocolPeer wrong(port);
    ASSERT_EQ(wrong.Greet(), 1001);
    EXPECT_EQ(wrong.Login("hq", "guess"), 1002);
  }
  {
    TProtocolPeer branch(port);
    ASSERT_EQ(branch.Greet(), 1001);
    ASSERT_EQ(branch.Login("hq", "secret"), 1001);
    EXPECT_EQ(branch.Exec("select 1"), "OK");
    // --max-packet-mib: a batch packet of more than 1 MiB is refused.
    const std::vector<std::string> refused = branch.Batch(std::string((1 << 20) + 1, '\n'));
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].rfind("过程出错:", 0), 0u);
    EXPECT_EQ(branch.Batch("select 1\n").back(), "OK");
  }

  // The child must exit with 0 after printing its release message.
  StopChild(pid);
  EXPECT_EQ(WaitFor(pid, 60s), 0);
  EXPECT_NE(ReadFile(out).find(U8(u8"服务释放成功...")), std::string::npos) << ReadFile(out);
  EXPECT_EQ(ReadFile(ini), settings);  // serve never wrote it
}
