// The built hubsvc as `serve` stopped while branches are connected: the
// first SIGTERM drains (/healthz says so, new connections are refused, an
// idle connection is closed, a batch in progress commits and is answered),
// the drain ends by its time-out or a second SIGTERM, and the service is
// then released as usual.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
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

// Counts to count in SQLite's own loop: a statement that keeps a batch busy
// for a while (about a second for five million on a quiet core).
std::string SlowStatement(long count) {
  return "insert into drained select count(*) from (with recursive c(x) as (select 1 union all select x + 1 from c "
         "where x < " +
         std::to_string(count) + ") select x from c)";
}
// A statement that runs until it is interrupted.
const char kEndlessStatement[] =
    "insert into drained select count(*) from (with recursive c(x) as (select 1 union all select x + 1 from c) "
    "select x from c)";

// One `hubsvc serve` over an Access file in the test's folder, its data and
// HTTP ports free ones on loopback; the test asks it to stop.
class TDrainedServe {
 public:
  TDrainedServe(const fs::path& folder, const std::vector<std::string>& options)
      : Folder(folder), Port(FreeLoopbackPort()), HttpPort(FreeLoopbackPort()) {
    std::ofstream(folder / "hq.ini", std::ios::app).close();
    std::vector<std::string> args = {HUBSVC_PROGRAM, "serve", "--ini", (folder / "hq.ini").string(),
                                     "--db-type", "Access", "--db-name", (folder / "hq.db").string(),
                                     "--log-dir", (folder / "log").string(), "--bind", "127.0.0.1",
                                     "--port", std::to_string(Port), "--http", "127.0.0.1:" + std::to_string(HttpPort)};
    args.insert(args.end(), options.begin(), options.end());
    Pid = Spawn(args, "/dev/null", folder / "serve.out", folder / "serve.err");
  }
  ~TDrainedServe() {
    if (Pid > 0) Exit(true, 30s);
  }
  TDrainedServe(const TDrainedServe&) = delete;
  TDrainedServe& operator=(const TDrainedServe&) = delete;

  // As an operator stops it (SIGTERM on Linux).
  void Stop() const { StopChild(Pid); }
  // The exit code once the process ended, after one more stop when asked.
  int Exit(bool stop, std::chrono::seconds limit) {
    if (stop) Stop();
    const int code = WaitFor(Pid, limit);
    Pid = -1;
    return code;
  }
  std::string Said() const { return ReadFile(Folder / "serve.out") + ReadFile(Folder / "serve.err"); }
  bool WaitSaid(const std::string& text) const {
    for (int i = 0; i < 3000 && Said().find(text) == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
    return Said().find(text) != std::string::npos;
  }
  bool WaitUntilReady() const { return WaitSaid(U8(u8"数据服务启动成功")) && AcceptsConnections(Port); }

  // The answer to GET /healthz: its status code, a space and its body.
  std::string Health() const {
    TRawPeer http(HttpPort);
    http.Send("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const std::string answer = http.Receive(65536, 5000);
    const size_t headEnd = answer.find("\r\n\r\n");
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos) return "no answer: " + answer;
    return answer.substr(9, 3) + " " + answer.substr(headEnd + 4);
  }

  const fs::path Folder;
  const uint16_t Port;
  const uint16_t HttpPort;

 private:
  pid_t Pid = -1;
};

// A branch that greeted the service.
std::unique_ptr<TProtocolPeer> Branch(const TDrainedServe& serve) {
  auto branch = std::make_unique<TProtocolPeer>(serve.Port);
  EXPECT_EQ(branch->Greet(), protocol::kAccepted);
  return branch;
}

// What the sqlite3 shell says a query on the database file gives.
std::string Query(const fs::path& database, const std::string& sql) {
  std::string result;
  if (FILE* shell = popen(("sqlite3 '" + database.string() + "' '" + sql + "'").c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, shell)) result += buffer;
    pclose(shell);
  }
  return result;
}

// Whether the service ended the connection (closed or reset) within 5 s.
bool Ended(TRawPeer& peer) {
  int error = 0;
  const int received = peer.ReceiveOnce(5000, error);
  return received == 0 || (received < 0 && error == ECONNRESET);
}

const char kDrainStarted[] = "draining before the stop";

}  // namespace

TEST(ServeDrainTest, ABatchInProgressCommitsAndIsAnsweredWhileNewConnectionsAreRefused) {
  TTempDir folder;
  TDrainedServe serve(folder.Path(), {"--drain-timeout", "120"});
  ASSERT_TRUE(serve.WaitUntilReady()) << serve.Said();
  ASSERT_EQ(serve.Health(), "200 ok\n");
  const auto batch = Branch(serve);
  ASSERT_EQ(batch->Exec("create table drained(n integer)"), "OK");
  const auto idle = Branch(serve);

  // Three lines in one transaction, the middle one slow.
  batch->SendInteger(protocol::kCmdBatch);
  batch->SendPacked("insert into drained values(1)\n" + SlowStatement(15000000) + "\ninsert into drained values(3)\n");
  ASSERT_TRUE(serve.WaitSaid(U8(u8"收到数据包(3)"))) << serve.Said();
  serve.Stop();
  ASSERT_TRUE(serve.WaitSaid(kDrainStarted)) << serve.Said();

  EXPECT_EQ(serve.Health(), "503 draining\n");
  EXPECT_FALSE(AcceptsConnections(serve.Port));
  // The connection between requests was closed at once.
  EXPECT_TRUE(Ended(*idle));

  // The batch's progress, then its success.
  int32_t status = protocol::kProgress;
  while (status == protocol::kProgress) {
    status = batch->ReceiveInteger(60000);
    if (status == protocol::kProgress) batch->ReceiveText();
  }
  EXPECT_EQ(status, protocol::kSuccess);
  // Its connection ends once the reply is out.
  EXPECT_TRUE(Ended(*batch));

  EXPECT_EQ(serve.Exit(false, 30s), 0) << serve.Said();
  const std::string said = serve.Said();
  EXPECT_NE(said.find("drain ended: 0 requests still running"), std::string::npos) << said;
  EXPECT_NE(said.find(U8(u8"服务释放成功...")), std::string::npos) << said;
  EXPECT_EQ(Query(folder.Path() / "hq.db", "select count(*) from drained"), "3\n");
}

// The drain ends when its time is up or at a second signal, with the requests
// still running cut short by the release; a time-out of 0 releases at once.
TEST(ServeDrainTest, TheDrainEndsByItsTimeOutOrASecondSignal) {
  enum class THold { RunningStatement, UnfinishedRequest };
  const struct {
    const char* Name;
    const char* Timeout;
    THold Hold;
    bool SecondSignal;
    std::chrono::milliseconds Earliest, Latest;  // from the first signal to the exit
    const char* EndLine;                         // none for no drain
  } cases[] = {
      {"time-out, a statement running", "2", THold::RunningStatement, false, 1800ms, 15000ms,
       "drain ended: 1 requests still running"},
      {"time-out, a request half sent", "2", THold::UnfinishedRequest, false, 1800ms, 15000ms,
       "drain ended: 1 requests still running"},
      {"second signal", "600", THold::RunningStatement, true, 0ms, 15000ms, "drain ended: 1 requests still running"},
      {"no drain", "0", THold::RunningStatement, false, 0ms, 15000ms, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir folder;
    TDrainedServe serve(folder.Path(), {"--drain-timeout", c.Timeout});
    ASSERT_TRUE(serve.WaitUntilReady()) << serve.Said();
    const auto branch = Branch(serve);
    ASSERT_EQ(branch->Exec("create table drained(n integer)"), "OK");
    branch->SendInteger(protocol::kCmdBatch);
    if (c.Hold == THold::RunningStatement) {
      branch->SendPacked(std::string(kEndlessStatement) + "\n");
      ASSERT_TRUE(serve.WaitSaid(U8(u8"收到数据包(1)"))) << serve.Said();
    } else {
      // A packet's length and a few of its bytes: the request is being read.
      branch->SendInteger(1000);
      branch->Send("abc");
      std::this_thread::sleep_for(500ms);
    }
    const auto start = std::chrono::steady_clock::now();
    serve.Stop();
    if (c.SecondSignal) {
      ASSERT_TRUE(serve.WaitSaid(kDrainStarted)) << serve.Said();
      serve.Stop();
    }
    EXPECT_EQ(serve.Exit(false, 30s), 0) << serve.Said();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, c.Earliest);
    EXPECT_LE(took, c.Latest);
    const std::string said = serve.Said();
    if (c.EndLine) {
      EXPECT_NE(said.find(c.EndLine), std::string::npos) << said;
    } else {
      EXPECT_EQ(said.find(kDrainStarted), std::string::npos) << said;
    }
    EXPECT_NE(said.find(U8(u8"服务释放成功...")), std::string::npos) << said;
  }
}

TEST(ServeDrainTest, DrainTimeoutOutsideItsRangeIsAUsageError) {
  for (const char* value : {"-1", "601", "ten", "", "5s"}) {
    SCOPED_TRACE(value);
    TTempDir folder;
    const pid_t pid = Spawn({HUBSVC_PROGRAM, "serve", "--drain-timeout", value}, "/dev/null", folder.Path() / "out",
                            folder.Path() / "err");
    EXPECT_EQ(WaitFor(pid, 10s), 2);
    EXPECT_NE(ReadFile(folder.Path() / "err").find("--drain-timeout must be a number of seconds from 0 to 600"),
              std::string::npos);
  }
}
