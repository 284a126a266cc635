// The HTTP side of the built hubsvc run as `serve`: its token rules, the
// health check while serving and while waiting for the database, the request
// size limit, the metrics, the status page and its live plots as a real
// headless Chromium shows them under the page's strict policy, the Grafana
// dashboard and the alert rules against what the program exports, and what
// hostile peers without a token can hold: oversized heads, heads dripped a
// line at a time, many connections from one address.
#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/StatusPage.h"
#include "host/THttpStatusServer.h"
#include "host/TServiceHealth.h"
#include "net/ProtocolCodes.h"
#include "platform/ProgramVersion.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TProgramRun.h"
#include "tests/common/TProtocolPeer.h"
#include "tests/common/TRawPeer.h"
#include "tests/common/TTempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// A connection to 127.0.0.1:port from source (another loopback address
// stands for another peer); -1 when it was not made. sendBuffer (bytes,
// 0: the system's) keeps what the system takes ahead of the server small.
int ConnectFrom(const char* source, uint16_t port, int sendBuffer = 0) {
  const int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sendBuffer > 0) setsockopt(handle, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  const timeval sendLimit{10, 0};
  setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(handle, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(handle, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    close(handle);
    return -1;
  }
  return handle;
}

// False once the server takes no more.
bool SendAll(int handle, const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t result = send(handle, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (result <= 0) return false;
    sent += static_cast<size_t>(result);
  }
  return true;
}

// What the server sends until it ends the connection or timeoutMs pass;
// closed tells which.
std::string ReceiveUntilClosed(int handle, int timeoutMs, bool& closed) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string bytes;
  closed = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
    pollfd entry{handle, POLLIN, 0};
    if (left.count() < 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0) return bytes;
    char buffer[65536];
    const ssize_t result = recv(handle, buffer, sizeof buffer, 0);
    if (result <= 0) {
      closed = true;
      return bytes;
    }
    bytes.append(buffer, static_cast<size_t>(result));
  }
}

bool ClosedWithin(int handle, int timeoutMs) {
  bool closed = false;
  ReceiveUntilClosed(handle, timeoutMs, closed);
  return closed;
}

struct THttpReply {
  int Status = 0;
  std::string Head;  // the status line and the header lines
  std::string Body;

  // The named header's value, empty when there is none.
  std::string Header(const std::string& name) const {
    const std::string key = "\r\n" + name + ": ";
    for (size_t at = Head.find("\r\n"); at != std::string::npos; at = Head.find("\r\n", at + 2)) {
      if (strncasecmp(Head.c_str() + at, key.c_str(), key.size()) != 0) continue;
      const size_t end = Head.find("\r\n", at + key.size());
      return Head.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
    }
    return std::string();
  }
};

// One request on a connection of its own, its answer read to the
// connection's end; none when no whole answer came within timeoutMs.
std::optional<THttpReply> Request(uint16_t port, const std::string& method, const std::string& path,
                                  const std::vector<std::string>& headers = {}, const std::string& body = {},
                                  const char* source = "127.0.0.1", int timeoutMs = 10000) {
  const int handle = ConnectFrom(source, port);
  if (handle < 0) return std::nullopt;
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const std::string& header : headers) request += header + "\r\n";
  if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // A refused body may be cut off: the answer is read all the same.
  SendAll(handle, request + "\r\n" + body);
  bool closed = false;
  const std::string answer = ReceiveUntilClosed(handle, timeoutMs, closed);
  close(handle);
  const size_t headEnd = answer.find("\r\n\r\n");
  if (!closed || headEnd == std::string::npos || answer.rfind("HTTP/1.", 0) != 0) return std::nullopt;
  THttpReply reply;
  reply.Status = std::atoi(answer.c_str() + answer.find(' ') + 1);
  reply.Head = answer.substr(0, headEnd);
  reply.Body = answer.substr(headEnd + 4);
  return reply;
}

// A sample's value in a metrics text ("name{labels}"), -1 when missing.
long SampleValue(const std::string& metrics, const std::string& sample) {
  const size_t at = metrics.find("\n" + sample + " ");
  return at == std::string::npos ? -1 : std::atol(metrics.c_str() + at + sample.size() + 2);
}

// The served process's resident memory, from /proc.
long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// One `hubsvc serve` over an Access file in the test's folder, its data port
// and HTTP port free ones on loopback; ended with SIGTERM, which must exit 0.
class TServe {
 public:
  TServe(const fs::path& folder, const std::vector<std::string>& options,
         const std::vector<std::string>& environment = {}, bool accessDatabase = true)
      : Folder(folder), DataPort(FreeLoopbackPort()) {
    // The test's settings file, or an empty one: no login, so on loopback.
    std::ofstream(folder / "hq.ini", std::ios::app).close();
    std::vector<std::string> args = {HUBSVC_PROGRAM, "serve", "--ini", (folder / "hq.ini").string(),
                                     "--log-dir", (folder / "log").string(), "--port", std::to_string(DataPort),
                                     "--bind", "127.0.0.1"};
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
  pid_t ProcessId() const { return Pid; }
  bool WaitOutput(const std::string& text) const {
    for (int i = 0; i < 1000 && Output().find(text) == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
    return Output().find(text) != std::string::npos;
  }

  const fs::path Folder;
  const uint16_t DataPort;

 private:
  pid_t Pid = -1;
};

// The metric names a PromQL expression reads: its names that are neither
// functions, aggregations, keywords nor inside strings, label matchers,
// ranges or grouping lists (numbers and durations are no names).
std::set<std::string> MetricNamesIn(const std::string& expression) {
  static const std::set<std::string> keywords = {
      "and", "or",     "unless", "offset", "bool",   "inf",    "nan",          "sum",  "min",      "max",
      "avg", "group", "stddev", "stdvar", "count", "topk", "count_values", "bottomk", "quantile"};
  static const std::set<std::string> groupings = {"by", "without", "on", "ignoring", "group_left", "group_right"};
  const auto isNameStart = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':'; };
  const auto isNamePart = [&](char c) { return isNameStart(c) || std::isdigit(static_cast<unsigned char>(c)); };
  const auto isQuote = [](char c) { return c == '"' || c == '\'' || c == '`'; };
  // Past the quoted string that starts at `at`.
  const auto skipQuoted = [&](size_t at) {
    size_t end = at + 1;
    while (end < expression.size() && expression[end] != expression[at]) end += expression[end] == '\\' ? 2 : 1;
    return end + 1;
  };
  // Past the bracket that closes the one at `at`, strings inside skipped.
  const auto skipEnclosed = [&](size_t at) {
    const char open = expression[at];
    const char close = open == '{' ? '}' : open == '[' ? ']' : ')';
    int depth = 0;
    for (size_t end = at; end < expression.size(); ++end) {
      if (isQuote(expression[end])) end = skipQuoted(end) - 1;
      if (expression[end] == open) ++depth;
      if (expression[end] == close && --depth == 0) return end + 1;
    }
    return expression.size();
  };
  std::set<std::string> names;
  for (size_t at = 0; at < expression.size();) {
    const char c = expression[at];
    if (isQuote(c)) {
      at = skipQuoted(at);
    } else if (c == '{' || c == '[') {
      at = skipEnclosed(at);
    } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      while (at < expression.size() && (isNamePart(expression[at]) || expression[at] == '.')) ++at;
    } else if (isNameStart(c)) {
      const size_t start = at;
      while (at < expression.size() && isNamePart(expression[at])) ++at;
      const std::string word = expression.substr(start, at - start);
      size_t next = at;
      while (next < expression.size() && std::isspace(static_cast<unsigned char>(expression[next]))) ++next;
      const bool call = next < expression.size() && expression[next] == '(';
      if (groupings.count(word) != 0) {
        if (call) at = skipEnclosed(next);
      } else if (!call && keywords.count(word) == 0) {
        names.insert(word);
      }
    } else {
      ++at;
    }
  }
  return names;
}

// The metric names a scrape exports (from its TYPE lines), a histogram's
// with its _bucket, _sum and _count series.
std::set<std::string> ExportedNames(const std::string& metrics) {
  std::set<std::string> names;
  const std::regex type("# TYPE (\\S+) (\\S+)");
  std::istringstream lines(metrics);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_match(line, match, type)) continue;
    names.insert(match[1]);
    if (match[2] == "histogram") {
      for (const char* suffix : {"_bucket", "_sum", "_count"}) names.insert(match[1].str() + suffix);
    }
  }
  return names;
}

// Calls visit with every key and value of a JSON document's objects, at
// any depth.
void VisitJson(const QJsonValue& value, const std::function<void(const QString&, const QJsonValue&)>& visit) {
  if (value.isArray()) {
    for (const QJsonValue item : value.toArray()) VisitJson(item, visit);
    return;
  }
  const QJsonObject object = value.toObject();
  for (auto entry = object.begin(); entry != object.end(); ++entry) {
    visit(entry.key(), entry.value());
    VisitJson(entry.value(), visit);
  }
}

// The PromQL expressions of a Grafana dashboard: its panels' queries and
// the metrics its variables take their values from (label_values).
std::vector<std::string> DashboardQueries(const QJsonDocument& dashboard) {
  std::vector<std::string> queries;
  const std::regex labelValues("label_values\\((.*), *\\w+\\)");
  VisitJson(dashboard.object(), [&](const QString& key, const QJsonValue& value) {
    const std::string text = value.toString().toStdString();
    std::smatch match;
    if (key == "expr") {
      queries.push_back(text);
    } else if (key == "query" && std::regex_match(text, match, labelValues)) {
      queries.push_back(match[1]);
    }
  });
  return queries;
}

// The expressions of a Prometheus rules file: each `expr:` value, written
// on its line or as a block (`|`) below it.
std::vector<std::string> RuleExpressions(const std::string& rules) {
  std::vector<std::string> expressions;
  std::istringstream lines(rules);
  bool inBlock = false;
  size_t keyIndent = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t indent = line.find_first_not_of(' ');
    if (inBlock && indent != std::string::npos && indent > keyIndent) {
      expressions.back() += line.substr(indent) + "\n";
      continue;
    }
    inBlock = false;
    if (indent == std::string::npos || line.compare(indent, 6, "expr: ") != 0) continue;
    const std::string value = line.substr(indent + 6);
    inBlock = value == "|";
    keyIndent = indent;
    expressions.push_back(inBlock ? "" : value);
  }
  return expressions;
}

class HttpStatusTest : public ::testing::Test {
 protected:
  std::string Listen(const char* address = "127.0.0.1") const {
    return std::string(address) + ":" + std::to_string(HttpPort);
  }
  std::optional<THttpReply> Get(const std::string& path, const std::vector<std::string>& headers = {}) const {
    return Request(HttpPort, "GET", path, headers);
  }
  // Until the HTTP side answers at all (any status).
  bool WaitHttp() const {
    for (int i = 0; i < 500; ++i) {
      if (Get("/metrics")) return true;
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
      std::vector<std::string> headers;
      if (*authorization) headers.push_back(std::string("Authorization: ") + authorization);
      const auto reply = Get("/metrics", headers);
      ASSERT_TRUE(reply) << authorization;
      EXPECT_EQ(reply->Status, status) << authorization;
      if (status == 401) {
        EXPECT_EQ(reply->Body.find("hubsvc_"), std::string::npos);
        EXPECT_EQ(reply->Header("WWW-Authenticate"), "Bearer");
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
    const auto reply = Get("/healthz");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Status, 200);
    EXPECT_EQ(reply->Body, "ok\n");
  }
  // The HQ database through an ODBC driver that does not exist: the start
  // sequence waits, telling why once.
  TServe serve(Folder.Path(), {"--http", Listen()}, {"HUBSVC_ODBC_DRIVER=No Such Driver"}, false);
  ASSERT_TRUE(serve.WaitOutput(" state waiting for the database: ")) << serve.Said();
  ASSERT_TRUE(WaitHttp());
  const auto reply = Get("/healthz");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Status, 503);
  EXPECT_EQ(reply->Body.rfind("waiting for the database: ", 0), 0u) << reply->Body;
  EXPECT_NE(reply->Body.find("No Such Driver"), std::string::npos) << reply->Body;
  // Several more rounds of the wait, the same reason: told once.
  std::this_thread::sleep_for(4s);
  const std::string output = serve.Output();
  const size_t first = output.find(" state waiting for the database: ");
  EXPECT_EQ(output.find(" state waiting for the database: ", first + 1), std::string::npos) << output;
}

TEST_F(HttpStatusTest, ARequestBeyondTheSizeLimitIsRefusedAndTheServerStillAnswers) {
  TServe serve(Folder.Path(), {"--http", Listen()});
  ASSERT_TRUE(serve.WaitOutput(U8(u8"数据服务启动成功"))) << serve.Said();
  const auto big = Request(HttpPort, "POST", "/healthz", {"Content-Type: text/plain"}, std::string(100 * 1024, 'x'));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->Status, 413);
  const auto after = Get("/healthz");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->Status, 200);
}

// What is served is read only: its paths answer other methods with 405 and
// what they allow; other paths are not there whatever the method.
TEST_F(HttpStatusTest, OtherMethodsAreNotAllowedOnWhatIsServed) {
  TServe serve(Folder.Path(), {"--http", Listen()});
  ASSERT_TRUE(serve.WaitOutput(U8(u8"数据服务启动成功"))) << serve.Said();
  const struct {
    const char* method;
    const char* path;
    int status;
    const char* allow;
  } cases[] = {
      {"POST", "/metrics", 405, "GET, HEAD"}, {"PUT", "/healthz", 405, "GET, HEAD"},
      {"DELETE", "/", 405, "GET, HEAD"},      {"POST", "/status.json", 405, "GET, HEAD"},
      {"POST", "/nowhere", 404, ""},          {"HEAD", "/metrics", 200, ""},
      {"PUT", "/status.js", 405, "GET, HEAD"}, {"PATCH", "/status.css", 405, "GET, HEAD"},
  };
  for (const auto& c : cases) {
    const auto reply = Request(HttpPort, c.method, c.path);
    ASSERT_TRUE(reply) << c.method << " " << c.path;
    EXPECT_EQ(reply->Status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(reply->Header("Allow"), c.allow) << c.method << " " << c.path;
  }
}

// A peer that sends start, then filler again and again until the server
// answers or ends the connection, or limit bytes went: what it sent by then
// and the answer's first bytes.
struct TFlood {
  size_t Sent = 0;
  std::string Answer;
};
TFlood Flood(uint16_t port, const std::string& start, const std::string& filler, size_t limit) {
  TFlood flood;
  const int handle = ConnectFrom("127.0.0.1", port, 16 * 1024);
  if (handle < 0) return flood;
  bool ended = !SendAll(handle, start);
  flood.Sent = start.size();
  while (!ended && flood.Sent < limit) {
    ended = !SendAll(handle, filler);
    if (!ended) flood.Sent += filler.size();
    pollfd entry{handle, POLLIN, 0};
    ended = ended || poll(&entry, 1, 0) > 0;
  }
  bool closed = false;
  if (ended) flood.Answer = ReceiveUntilClosed(handle, 1000, closed).substr(0, 12);
  close(handle);
  return flood;
}

TEST_F(HttpStatusTest, OversizedHeadsAreRefusedEarlyAndLeaveMemoryFlat) {
  TServe serve(Folder.Path(), {"--http", Listen()});
  ASSERT_TRUE(serve.WaitOutput(U8(u8"数据服务启动成功"))) << serve.Said();
  constexpr size_t kFloodBytes = 16 << 20;
  std::string headerLines;
  while (headerLines.size() < 8 * 1024) headerLines += "a:b\r\n";
  const struct {
    const char* name;
    std::string start;
    std::string filler;
    const char* status;  // what a refusal that comes as an answer says
  } cases[] = {
      {"header lines without end", "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n", headerLines, "HTTP/1.1 431"},
      {"a request line without end", "GET /", std::string(8 * 1024, 'a'), "HTTP/1.1 414"},
      {"one endless header line", "GET /healthz HTTP/1.1\r\nX-Pad: ", std::string(8 * 1024, 'a'), "HTTP/1.1 431"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TFlood flood = Flood(HttpPort, c.start, c.filler, kFloodBytes);
    // Refused once the head passed its limit, give or take what the
    // system buffers on the way.
    EXPECT_LT(flood.Sent, 64 * THttpStatusServer::kMaxHeadBytes);
    EXPECT_TRUE(flood.Answer.empty() || flood.Answer == c.status) << flood.Answer;
  }
  // Four such peers at once cost the server no lasting memory.
  const long before = ResidentKiB(serve.ProcessId());
  std::vector<std::thread> peers;
  for (int i = 0; i < 4; ++i) {
    peers.emplace_back([&] { Flood(HttpPort, cases[0].start, headerLines, kFloodBytes); });
  }
  for (std::thread& peer : peers) peer.join();
  EXPECT_LT(ResidentKiB(serve.ProcessId()) - before, 16 * 1024);
  const auto after = Get("/healthz");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->Status, 200);
}

TEST_F(HttpStatusTest, HeaderDrippersNeitherHoldTheHealthCheckNorOutstayTheHeadDeadline) {
  TServe serve(Folder.Path(), {"--http", Listen()});
  ASSERT_TRUE(serve.WaitOutput(U8(u8"数据服务启动成功"))) << serve.Said();
  ASSERT_TRUE(WaitHttp());
  // 100 peers from four addresses, each a header line every 2 s.
  const auto connected = std::chrono::steady_clock::now();
  std::vector<int> drippers;
  for (int i = 0; i < 100; ++i) {
    const std::string source = "127.0.0." + std::to_string(2 + i % 4);
    const int handle = ConnectFrom(source.c_str(), HttpPort);
    ASSERT_GE(handle, 0) << source;
    SendAll(handle, "GET /healthz HTTP/1.1\r\n");
    drippers.push_back(handle);
  }
  std::atomic<bool> dripping{true};
  std::thread drip([&] {
    while (dripping) {
      for (int handle : drippers) SendAll(handle, "X-Drip: 1\r\n");
      for (int i = 0; i < 20 && dripping; ++i) std::this_thread::sleep_for(100ms);
    }
  });
  for (int i = 0; i < 5; ++i) {
    const auto asked = std::chrono::steady_clock::now();
    const auto reply = Request(HttpPort, "GET", "/healthz", {}, {}, "127.0.0.1", 5000);
    if (!reply) {
      ADD_FAILURE() << "no answer within 5 s";
      break;
    }
    EXPECT_EQ(reply->Status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  }
  // However steadily they send, none outstays the head's deadline (with
  // room for the sweep and a loaded machine).
  const auto allowed = connected + std::chrono::milliseconds(THttpStatusServer::kHeadDeadlineMs) + 3s;
  size_t open = 0;
  for (int handle : drippers) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(allowed - std::chrono::steady_clock::now());
    if (!ClosedWithin(handle, std::max<int>(0, static_cast<int>(left.count())))) ++open;
  }
  EXPECT_EQ(open, 0u);
  dripping = false;
  drip.join();
  for (int handle : drippers) close(handle);
  const auto metrics = Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_GE(SampleValue(metrics->Body, "hubsvc_http_refused_total{reason=\"head_deadline\"}"), 1) << metrics->Body;
}

TEST_F(HttpStatusTest, ConnectionsFromOneAddressAreCappedWhileOthersAreServed) {
  TServe serve(Folder.Path(), {"--http", Listen()});
  ASSERT_TRUE(serve.WaitOutput(U8(u8"数据服务启动成功"))) << serve.Said();
  ASSERT_TRUE(WaitHttp());
  std::vector<int> held;
  for (unsigned i = 0; i < THttpStatusServer::kConnectionsPerAddress; ++i) {
    held.push_back(ConnectFrom("127.0.0.2", HttpPort));
    ASSERT_GE(held.back(), 0);
    SendAll(held.back(), "GET /healthz HTTP/1.1\r\n");
  }
  for (int handle : held) EXPECT_FALSE(ClosedWithin(handle, 100));
  const int extra = ConnectFrom("127.0.0.2", HttpPort);
  ASSERT_GE(extra, 0);
  SendAll(extra, "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(ClosedWithin(extra, 1000));
  const auto other = Request(HttpPort, "GET", "/healthz", {}, {}, "127.0.0.3");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->Status, 200);
  const auto metrics = Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_GE(SampleValue(metrics->Body, "hubsvc_http_refused_total{reason=\"connection_limit\"}"), 1)
      << metrics->Body;
  close(extra);
  for (int handle : held) close(handle);
}

TEST_F(HttpStatusTest, MetricsAreTheTextExposition) {
  TServe serve(Folder.Path(), {"--http", Listen()});
  ASSERT_TRUE(serve.WaitOutput(U8(u8"数据服务启动成功"))) << serve.Said();
  const auto reply = Get("/metrics");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Status, 200);
  EXPECT_EQ(reply->Header("Content-Type"), "text/plain; version=0.0.4");
  EXPECT_NE(reply->Body.find("\nhubsvc_"), std::string::npos) << reply->Body;
  // The program's version, as exporters tell theirs.
  EXPECT_NE(reply->Body.find("\nhubsvc_build_info{version=\"" + std::string(kProgramVersion) + "\"} 1\n"),
            std::string::npos)
      << reply->Body;
}

// The page holds neither style nor script of its own: both are files of
// the server's, under the token rule of every path, and its policy lets
// nothing inline run or apply.
TEST_F(HttpStatusTest, ThePageLoadsOnlyItsOwnFilesUnderAStrictPolicy) {
  TServe serve(Folder.Path(), {"--http", Listen(), "--http-token", "s3cret-token"});
  ASSERT_TRUE(serve.WaitOutput(U8(u8"数据服务启动成功"))) << serve.Said();
  const struct {
    const char* path;
    const char* contentType;
  } cases[] = {
      {"/", "text/html; charset=utf-8"},
      {"/status.js", "text/javascript; charset=utf-8"},
      {"/status.css", "text/css; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto refused = Get(c.path);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Status, 401);
    const auto reply = Get(c.path, {"Authorization: Bearer s3cret-token"});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Status, 200);
    EXPECT_EQ(reply->Header("Content-Type"), c.contentType);
    EXPECT_EQ(reply->Header("X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(reply->Body.empty());
  }
  const auto page = Get("/", {"Authorization: Bearer s3cret-token"});
  ASSERT_TRUE(page);
  const std::string policy = page->Header("Content-Security-Policy");
  EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << policy;
  for (const char* directive : {"default-src 'none'", "script-src 'self'", "style-src 'self'", "connect-src 'self'"}) {
    EXPECT_NE(policy.find(directive), std::string::npos) << directive << " in " << policy;
  }
  // Every script element loads a file, but the page's data, which no
  // browser runs; no element carries a style.
  const std::string& html = page->Body;
  for (size_t at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1)) {
    const std::string tag = html.substr(at, html.find('>', at) - at);
    EXPECT_TRUE(tag.find(" src=") != std::string::npos || tag.find("type=\"application/json\"") != std::string::npos)
        << tag;
  }
  EXPECT_EQ(html.find("<style"), std::string::npos) << html;
  EXPECT_EQ(html.find(" style="), std::string::npos) << html;
}

// A plot's number of samples drawn, as its SVG element tells it in the
// browser's DOM; -1 when the plot is not there.
int PlotSamples(const std::string& dom, const std::string& id) {
  const size_t at = dom.find("<svg id=\"" + id + "\"");
  if (at == std::string::npos) return -1;
  std::smatch match;
  const std::string tag = dom.substr(at, dom.find('>', at) - at);
  if (!std::regex_search(tag, match, std::regex("data-samples=\"([0-9]+)\""))) return -1;
  return std::stoi(match[1]);
}

TEST_F(HttpStatusTest, TheStatusPageInChromiumPlotsTheMetricsAndShowsTheLogAsText) {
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

  const auto json = Get("/status.json");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_NE(json->Body.find(U8(u8"当前连接数:1")), std::string::npos) << json->Body;

  // Requests keep coming while the browser looks, for the plots to show;
  // a connection lost ends them, which the plots' checks then tell.
  std::atomic<bool> busy{true};
  std::thread traffic([&] {
    try {
      while (busy) client.Exec("select 1");
    } catch (const std::exception&) {
    }
  });
  const fs::path screens = HUBSVC_SCREENS_DIR;
  fs::create_directories(screens);
  const std::string url = "http://" + Listen() + "/";
  // The browser reaches this machine's page and nothing else: no name is
  // resolved (every lookup but the loopback address fails at once) and none
  // of its own background traffic (updates, sync, safe browsing) starts. Its
  // console, where a refused style or script would be told, goes to its
  // error stream. The page polls every 2 s of the browser's virtual time.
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
                                           "--enable-logging=stderr",
                                           "--v=0",
                                           "--virtual-time-budget=10000"};
  std::vector<std::string> dump = common;
  dump.insert(dump.end(), {"--dump-dom", url});
  const pid_t dumping = Spawn(dump, "/dev/null", Folder.Path() / "dom.html", Folder.Path() / "chromium.err");
  const int dumped = WaitFor(dumping, 120s);
  std::vector<std::string> picture = common;
  picture.insert(picture.end(),
                 {"--screenshot=" + (screens / "status-page.png").string(), "--window-size=1200,1100", url});
  const pid_t taking = Spawn(picture, "/dev/null", Folder.Path() / "shot.out", Folder.Path() / "shot.err");
  const int taken = WaitFor(taking, 120s);
  busy = false;
  traffic.join();
  ASSERT_EQ(dumped, 0) << ReadFile(Folder.Path() / "chromium.err");
  ASSERT_EQ(taken, 0) << ReadFile(Folder.Path() / "shot.err");

  const std::string dom = ReadFile(Folder.Path() / "dom.html");
  EXPECT_NE(dom.find(U8(u8"建立连接")), std::string::npos) << dom;
  EXPECT_NE(dom.find(U8(u8"收银系统服务程序【V306】")), std::string::npos) << dom;
  EXPECT_NE(dom.find(U8(u8"当前连接数:1")), std::string::npos) << dom;
  // The markup a client sent is text in a cell, and its script never ran.
  EXPECT_NE(dom.find("&lt;script&gt;document.title='injected'&lt;/script&gt;"), std::string::npos) << dom;
  EXPECT_EQ(dom.find("<title>injected</title>"), std::string::npos) << dom;
  // Each plot has points from several scrapes, and the requests' plot a
  // line for the statements sent, named by the command's code and name.
  for (const char* plot : {"plot-requests", "plot-errors", "plot-connections", "plot-pools"}) {
    EXPECT_GE(PlotSamples(dom, plot), 2) << plot << "\n" << dom;
  }
  EXPECT_NE(dom.find("1 execute SQL: "), std::string::npos) << dom;
  EXPECT_NE(dom.find("<polyline class=\"line c0\" points=\""), std::string::npos) << dom;
  // Nothing was refused under the page's policy, and the script ran
  // without an error: the browser's console said nothing.
  for (const char* log : {"chromium.err", "shot.err"}) {
    const std::string said = ReadFile(Folder.Path() / log);
    EXPECT_EQ(said.find(":CONSOLE"), std::string::npos) << said;
  }
  EXPECT_GT(fs::file_size(screens / "status-page.png"), 0u);
}

// What docs/ ships for monitoring reads only what the program exports: the
// alert rules pass promtool's check and its unit tests, and every metric the
// dashboard's queries and the rules name is in a real scrape (a histogram's
// series included); `up` is the one Prometheus itself records for every
// scrape.
TEST_F(HttpStatusTest, TheDashboardAndTheAlertRulesNameOnlyExportedMetrics) {
  const fs::path docs = fs::path(HUBSVC_SOURCE_DIR) / "docs";
  const fs::path rulesFile = docs / "prometheus-alerts.yml";
  const TProgramRun check = RunProgram({"/usr/bin/promtool", "check", "rules", rulesFile.string()},
                                       Folder.Path() / "promtool");
  EXPECT_EQ(check.Code, 0) << "promtool (Debian's prometheus package, which scripts/setup.sh installs): " << check.Out
                           << check.Err;
  // The rules fire on the series of the cases beside this test, and only
  // where they should.
  const fs::path cases = fs::path(HUBSVC_SOURCE_DIR) / "tests/host/prometheus-alerts_test.yml";
  const TProgramRun unitTests =
      RunProgram({"/usr/bin/promtool", "test", "rules", cases.string()}, Folder.Path() / "promtool-test");
  EXPECT_EQ(unitTests.Code, 0) << unitTests.Out << unitTests.Err;

  TServe serve(Folder.Path(), {"--http", Listen()});
  ASSERT_TRUE(serve.WaitOutput(U8(u8"数据服务启动成功"))) << serve.Said();
  const auto scrape = Get("/metrics");
  ASSERT_TRUE(scrape);
  std::set<std::string> exported = ExportedNames(scrape->Body);
  ASSERT_NE(exported.count("hubsvc_requests_total"), 0u) << scrape->Body;
  exported.insert("up");

  QJsonParseError error{};
  const std::string dashboardText = ReadFile(docs / "grafana-dashboard.json");
  const QJsonDocument dashboard =
      QJsonDocument::fromJson(QByteArray::fromStdString(dashboardText), &error);
  ASSERT_FALSE(dashboard.isNull()) << error.errorString().toStdString();
  // Its Prometheus is chosen when imported: a variable every query names.
  bool datasourceVariable = false;
  for (const QJsonValue variable : dashboard["templating"]["list"].toArray()) {
    datasourceVariable = datasourceVariable || (variable["type"] == "datasource" && variable["query"] == "prometheus" &&
                                                variable["name"] == "datasource");
  }
  EXPECT_TRUE(datasourceVariable);
  size_t pointed = 0;
  VisitJson(dashboard.object(), [&](const QString& key, const QJsonValue& value) {
    if (key != "datasource" || !value.isObject()) return;
    EXPECT_EQ(value["uid"].toString().toStdString(), "${datasource}");
    ++pointed;
  });
  EXPECT_GT(pointed, 0u);

  const struct {
    const char* source;
    std::vector<std::string> expressions;
  } sources[] = {
      {"grafana-dashboard.json", DashboardQueries(dashboard)},
      {"prometheus-alerts.yml", RuleExpressions(ReadFile(rulesFile))},
  };
  for (const auto& source : sources) {
    SCOPED_TRACE(source.source);
    EXPECT_GE(source.expressions.size(), 5u);
    std::set<std::string> named;
    for (const std::string& expression : source.expressions) {
      const std::set<std::string> names = MetricNamesIn(expression);
      EXPECT_FALSE(names.empty()) << expression;
      for (const std::string& name : names) {
        EXPECT_NE(exported.count(name), 0u) << name << " in " << expression;
        named.insert(name);
      }
    }
    // The connections waiting for a worker are watched by both.
    EXPECT_NE(named.count("hubsvc_connections_waited_total"), 0u);
  }
}

// The names the checks above find in an expression.
TEST(PromqlNames, AreTheMetricsReadNotTheFunctionsLabelsOrRanges) {
  const struct {
    std::string expression;
    std::set<std::string> names;
  } cases[] = {
      {"up{job=\"hubsvc\"} == 0", {"up"}},
      {"sum by (command, name) (rate(hubsvc_requests_total{job=~\"$job\"}[$__rate_interval]))",
       {"hubsvc_requests_total"}},
      {"histogram_quantile(0.95, sum without (instance) (rate(a_bucket{le!=\"+Inf\"}[5m] offset 1h)))", {"a_bucket"}},
      {"a / on (x) group_left (y) b > 1e3 and c unless d", {"a", "b", "c", "d"}},
      {"time() - hubsvc_registration_last_success_timestamp_seconds > 900",
       {"hubsvc_registration_last_success_timestamp_seconds"}},
      {"count(x{name=\"a \\\"quoted\\\" } y\"})", {"x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(MetricNamesIn(c.expression), c.names) << c.expression;
}
