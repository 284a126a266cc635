// The HTTP side of the built hubsvc run as `serve`: its token rules, the
// health check while serving and while waiting for the database, the request
// size limit, the metrics, and the status page as a real headless Chromium
// shows it.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/StatusPage.h"
#include "host/TServiceHealth.h"
#include "net/ProtocolCodes.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TProtocolPeer.h"
#include "tests/common/TRawPeer.h"
#include "tests/common/TTempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// One `hubsvc serve` over an Access file in the test's folder, its data port
// and HTTP port free ones on loopback; ended with SIGTERM, which must exit 0.
class TServe {
 public:
  TServe(const fs::path& folder, const std::vector<std::string>& options,
         const std::vector<std::string>& environment = {}, bool accessDatabase = true)
      : Folder(folder), DataPort(FreeLoopbackPort()) {
    std::vector<std::string> args = {HUBSVC_PROGRAM, "serve", "--ini", (folder / "hq.ini").string(),
                                     "--log-dir", (folder / "log").string(), "--port", std::to_string(DataPort)};
    if (accessDatabase) {
      args.insert(args.end(), {"--db-type", "Access", "--db-name", (folder / "hq.mdb").string()});
    }
    args.insert(args.end(), options.begin(), options.end());
    std::vector<std::string> variables = {"HUBSVC_DIRECTORY_HOSTS=127.0.0.1,127.0.0.2,127.0.0.3"};
    variables.insert(variables.end(), environment.begin(), environment.end());
    Pid = Spawn(args, "/dev/null", folder / "serve.out", folder / "serve.err", variables);
  }
  ~TServe() { EXPECT_EQ(Stop(), 0) << Said(); }
  TServe(const TServe&) = delete;
  TServe& operator=(const TServe&) = delete;

  int Stop() {
    if (Pid <= 0) return 0;
    kill(Pid, SIGTERM);
    const int code = WaitFor(Pid, 30s);
    Pid = -1;
    return code;
  }
  // Its exit code once it ended by itself.
  int Exit() {
    const int code = WaitFor(Pid, 30s);
    Pid = -1;
    return code;
  }
  std::string Output() const { return ReadFile(Folder / "serve.out"); }
  std::string Said() const { return Output() + ReadFile(Folder / "serve.err"); }
  bool WaitOutput(const std::string& text) const {
    for (int i = 0; i < 1000 && Output().find(text) == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
    return Output().find(text) != std::string::npos;
  }

  const fs::path Folder;
  const uint16_t DataPort;

 private:
  pid_t Pid = -1;
};

class HttpStatusTest : public ::testing::Test {
 protected:
  std::string Listen(const char* address = "127.0.0.1") const {
    return std::string(address) + ":" + std::to_string(HttpPort);
  }
  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", HttpPort);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    return client;
  }
  // Until the HTTP side answers at all (any status).
  bool WaitHttp(const httplib::Headers& headers = {}) const {
    for (int i = 0; i < 500; ++i) {
      if (Client().Get("/metrics", headers)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  TTempDir Folder;
  const uint16_t HttpPort = FreeLoopbackPort();
};

}  // namespace

TEST(StatusPageJson, EscapesWhatCouldEndTheStringOrTheScript) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
      {"</script><b>&", "\"\\u003c/script\\u003e\\u003cb\\u003e\\u0026\""},
      {"line\r\nnext\ttab", "\"line\\u000d\\u000anext\\u0009tab\""},
      {U8(u8"建立连接\u2028\u2029"), "\"" + U8(u8"建立连接") + "\\u2028\\u2029\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.text;
}

TEST(ServiceHealth, TellsWhereTheStartStandsUntilTheListenerOpens) {
  TServiceHealth health;
  EXPECT_EQ(health.Problem(1000ms), "starting");
  const struct {
    const char* startState;     // GBK as the console reports it, or none
    const char* closedBecause;  // or none
    std::string problem;
  } steps[] = {
      {"waiting for the database: 错误(no driver)", nullptr, "waiting for the database: " + U8(u8"错误(no driver)")},
      {nullptr, "listener closed: port 5482 could not be opened", "listener closed: port 5482 could not be opened"},
      {"service switched off", nullptr, "service switched off"},
  };
  for (const auto& step : steps) {
    if (step.startState) health.SetStartState(step.startState);
    if (step.closedBecause) health.SetListenerClosed(step.closedBecause);
    EXPECT_EQ(health.Problem(1000ms), step.problem);
  }
}

TEST(ServiceHealth, ADatabaseThatDoesNotAnswerHoldsTheRequestNoLongerThanItsLimit) {
  // A server that takes connections and never says a word.
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(silent, 8), 0);
  socklen_t length = sizeof address;
  getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  setenv("HUBSVC_ODBC_DRIVER", "FreeTDS", 1);
  {
    TServiceHealth health;
    auto parameters = std::make_shared<TSvrInfo>();
    parameters->DbInfo = {"MsSql", "127.0.0.1", std::to_string(ntohs(address.sin_port)), "DINE", "eComm", "secret"};
    health.SetListenerOpen(parameters);
    EXPECT_EQ(health.Problem(100ms), "the database did not answer its liveness check within 100 ms");
  }
  unsetenv("HUBSVC_ODBC_DRIVER");
  close(silent);
}

TEST(ServiceHealth, ADatabaseThatAnswersIsHealthy) {
  TTempDir folder;
  TServiceHealth health;
  auto parameters = std::make_shared<TSvrInfo>();
  parameters->DbInfo = {"Access", "", "", (folder.Path() / "hq.mdb").string(), "", ""};
  health.SetListenerOpen(parameters);
  EXPECT_EQ(health.Problem(10s), "");
  EXPECT_EQ(health.Problem(10s), "");
  health.SetListenerClosed("listener closed");
  EXPECT_EQ(health.Problem(10s), "listener closed");
}

TEST_F(HttpStatusTest, TokenRules) {
  const struct {
    const char* name;
    std::vector<std::string> options;
    const char* ini;  // the settings file's Http section, or empty
    std::vector<std::pair<const char*, int>> requests;  // Authorization header ("": none) and the status
  } cases[] = {
      {"loopback without token", {"--http", "LISTEN"}, "", {{"", 200}, {"Bearer anything", 200}}},
      {"token on the command line",
       {"--http", "LISTEN", "--http-token", "s3cret-token"},
       "",
       {{"", 401}, {"Bearer wrong-token", 401}, {"Bearer s3cret-tokeN", 401}, {"s3cret-token", 401},
        {"Bearer s3cret-token", 200}}},
      {"token in the settings file", {}, "[Http]\r\nListen=LISTEN\r\nToken=from-the-file\r\n",
       {{"", 401}, {"Bearer from-the-file", 200}}},
      {"all addresses with a token", {"--http", "0.0.0.0:PORT", "--http-token", "s3cret-token"}, "",
       {{"", 401}, {"Bearer s3cret-token", 200}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = c.options;
    for (std::string& option : options) {
      if (option == "LISTEN") option = Listen();
      if (option == "0.0.0.0:PORT") option = Listen("0.0.0.0");
    }
    std::string ini = c.ini;
    if (const size_t at = ini.find("LISTEN"); at != std::string::npos) ini.replace(at, 6, Listen());
    std::ofstream(Folder.Path() / "hq.ini", std::ios::binary) << "[SysSet]\r\nAutoDNS=N\r\n" << ini;
    TServe serve(Folder.Path(), options);
    ASSERT_TRUE(WaitHttp()) << serve.Said();
    for (const auto& [authorization, status] : c.requests) {
      httplib::Headers headers;
      if (*authorization) headers.emplace("Authorization", authorization);
      const auto reply = Client().Get("/metrics", headers);
      ASSERT_TRUE(reply) << authorization;
      EXPECT_EQ(reply->status, status) << authorization;
      if (status == 401) {
        EXPECT_EQ(reply->body.find("hubsvc_"), std::string::npos);
      }
    }
  }
}

TEST_F(HttpStatusTest, SettingsThatCannotBeServedEndServeWithTheReason) {
  // The HTTP port is taken by another listener.
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(HttpPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  const struct {
    std::vector<std::string> options;
    std::string said;
  } cases[] = {
      {{"--http", Listen("0.0.0.0")}, "HTTP on 0.0.0.0 needs a token"},
      {{"--http", Listen("192.168.1.10")}, "HTTP on 192.168.1.10 needs a token"},
      {{"--http", "localhost:8482", "--http-token", "t"}, "HTTP address localhost:8482 is no IPv4 address and port"},
      {{"--http", "127.0.0.1"}, "HTTP address 127.0.0.1 is no IPv4 address and port"},
      {{"--http", "127.0.0.1:65536"}, "HTTP address 127.0.0.1:65536 is no IPv4 address and port"},
      {{"--http", Listen()}, "HTTP cannot listen on " + Listen()},
  };
  for (const auto& c : cases) {
    TServe serve(Folder.Path(), c.options);
    EXPECT_EQ(serve.Exit(), 1) << c.said;
    EXPECT_NE(serve.Said().find(c.said), std::string::npos) << serve.Said();
    // Nothing was served.
    EXPECT_EQ(serve.Output().find(U8(u8"数据服务启动成功")), std::string::npos) << serve.Said();
  }
  close(holder);
}

TEST_F(HttpStatusTest, HealthIsOkWhileServingAndTheReasonWhileWaitingForTheDatabase) {
  {
    TServe serve(Folder.Path(), {"--http", Listen()});
    ASSERT_TRUE(serve.WaitOutput(U8(u8"数据服务启动成功"))) << serve.Said();
    const auto reply = Client().Get("/healthz");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "ok\n");
  }
  // The HQ database through an ODBC driver that does not exist: the start
  // sequence waits, telling why once.
  TServe serve(Folder.Path(), {"--http", Listen()}, {"HUBSVC_ODBC_DRIVER=No Such Driver"}, false);
  ASSERT_TRUE(serve.WaitOutput(" state waiting for the database: ")) << serve.Said();
  ASSERT_TRUE(WaitHttp());
  const auto reply = Client().Get("/healthz");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 503);
  EXPECT_EQ(reply->body.rfind("waiting for the database: ", 0), 0u) << reply->body;
  EXPECT_NE(reply->body.find("No Such Driver"), std::string::npos) << reply->body;
  // Several more rounds of the wait, the same reason: told once.
  std::this_thread::sleep_for(4s);
  const std::string output = serve.Output();
  const size_t first = output.find(" state waiting for the database: ");
  EXPECT_EQ(output.find(" state waiting for the database: ", first + 1), std::string::npos) << output;
}

TEST_F(HttpStatusTest, ARequestBeyondTheSizeLimitIsRefusedAndTheServerStillAnswers) {
  TServe serve(Folder.Path(), {"--http", Listen()});
  ASSERT_TRUE(serve.WaitOutput(U8(u8"数据服务启动成功"))) << serve.Said();
  const auto big = Client().Post("/healthz", std::string(100 * 1024, 'x'), "text/plain");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  const auto after = Client().Get("/healthz");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

TEST_F(HttpStatusTest, MetricsAreTheTextExposition) {
  TServe serve(Folder.Path(), {"--http", Listen()});
  ASSERT_TRUE(serve.WaitOutput(U8(u8"数据服务启动成功"))) << serve.Said();
  const auto reply = Client().Get("/metrics");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->get_header_value("Content-Type"), "text/plain; version=0.0.4");
  EXPECT_NE(reply->body.find("\nhubsvc_"), std::string::npos) << reply->body;
}

TEST_F(HttpStatusTest, TheStatusPageInChromiumShowsTheLogAsText) {
  const char* const chromium = "/usr/bin/chromium";
  ASSERT_TRUE(fs::exists(chromium)) << "the status page is checked in Chromium: install Debian's chromium package "
                                       "(scripts/setup.sh does)";
  TServe serve(Folder.Path(), {"--http", Listen(), "--show-clients", "Y"});
  ASSERT_TRUE(serve.WaitOutput(U8(u8"数据服务启动成功"))) << serve.Said();
  TProtocolPeer client(serve.DataPort);
  ASSERT_EQ(client.Greet(), protocol::kAccepted);
  ASSERT_TRUE(serve.WaitOutput(U8(u8"建立连接")));
  // A client's statement whose error, which the log shows, holds markup.
  const std::string hostile = "<script>document.title='injected'</script>";
  EXPECT_NE(client.Exec("select * from \"" + hostile + "\""), "OK");
  ASSERT_TRUE(serve.WaitOutput(hostile)) << serve.Said();

  const auto json = Client().Get("/status.json");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_NE(json->body.find(U8(u8"当前连接数:1")), std::string::npos) << json->body;

  const fs::path screens = HUBSVC_SCREENS_DIR;
  fs::create_directories(screens);
  const std::string url = "http://" + Listen() + "/";
  // The browser reaches this machine's page and nothing else: no name is
  // resolved (every lookup but the loopback address fails at once) and none
  // of its own background traffic (updates, sync, safe browsing) starts.
  const std::vector<std::string> common = {chromium,
                                           "--headless",
                                           "--no-sandbox",
                                           "--disable-gpu",
                                           "--user-data-dir=" + (Folder.Path() / "chromium").string(),
                                           "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
                                           "--disable-background-networking",
                                           "--disable-component-update",
                                           "--disable-sync",
                                           "--disable-default-apps",
                                           "--disable-domain-reliability",
                                           "--no-first-run",
                                           "--no-pings",
                                           "--virtual-time-budget=5000"};
  std::vector<std::string> dump = common;
  dump.insert(dump.end(), {"--dump-dom", url});
  const pid_t dumping = Spawn(dump, "/dev/null", Folder.Path() / "dom.html", Folder.Path() / "chromium.err");
  ASSERT_EQ(WaitFor(dumping, 120s), 0) << ReadFile(Folder.Path() / "chromium.err");
  const std::string dom = ReadFile(Folder.Path() / "dom.html");
  EXPECT_NE(dom.find(U8(u8"建立连接")), std::string::npos) << dom;
  EXPECT_NE(dom.find(U8(u8"收银系统服务程序【V306】")), std::string::npos) << dom;
  EXPECT_NE(dom.find(U8(u8"当前连接数:1")), std::string::npos) << dom;
  // The markup a client sent is text in a cell, and its script never ran.
  EXPECT_NE(dom.find("&lt;script&gt;document.title='injected'&lt;/script&gt;"), std::string::npos) << dom;
  EXPECT_EQ(dom.find("<title>injected</title>"), std::string::npos) << dom;

  std::vector<std::string> picture = common;
  picture.insert(picture.end(), {"--screenshot=" + (screens / "status-page.png").string(), "--window-size=1200,800", url});
  const pid_t taking = Spawn(picture, "/dev/null", Folder.Path() / "shot.out", Folder.Path() / "shot.err");
  ASSERT_EQ(WaitFor(taking, 120s), 0) << ReadFile(Folder.Path() / "shot.err");
  EXPECT_GT(fs::file_size(screens / "status-page.png"), 0u);
}
