/*
 * Checks that the remote data service's metrics move as real traffic passes. Each test starts a
 * TRmodbSvr on loopback over an embedded database and drives it with logged-in protocol peers, TLS
 * branch sockets or raw sockets. It compares TMetrics::Render text taken before and after. TScrape
 * holds one rendered snapshot, and NotMoved keeps rendering fresh text until every listed series
 * has moved by exactly its expected change. SampleValue pulls one series' number out of that text.
 * RegistrationMetricsTest instead points the directory lookup at three loopback hosts and calls
 * the registration directly.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "db/TSessionPool.h"
#include "directory/HqAddressRegistration.h"
#include "net/IntegerFrame.h"
#include "net/ProtocolCodes.h"
#include "net/ProtocolFrames.h"
#include "net/TTlsCertificates.h"
#include "platform/TMetrics.h"
#include "service/TRmodbSvr.h"
#include "tests/common/TProgramRun.h"
#include "tests/common/TProtocolPeer.h"
#include "tests/common/TTempDir.h"
#include "tests/common/TTestCertificates.h"
#include "tests/common/TestVariables.h"
#include "../directory/TScriptedEndpoint.h"
#include "EmbeddedServiceInfo.h"

namespace {

// The value of the sample line that begins with series and a blank in
// text; 0 when there is none (a series not yet rendered has counted
// nothing).
double SampleValue(const std::string& text, const std::string& series) {
  // The blank after the series keeps a name from matching a longer one that starts with it:
  // "hubsvc_batches_total" is followed by "{" in a labelled line, so it never matches there.
  // Comment lines begin with "#", so they never match a series.
  const std::string start = series + " ";
  size_t line = 0;
  while (line < text.size()) {
    // strtod reads the number that follows the blank and stops at the line's end.
    if (text.compare(line, start.size(), start) == 0) return std::strtod(text.c_str() + line + start.size(), nullptr);
    const size_t end = text.find('\n', line);
    // A last line with no newline ends the search; the series was not found, so the answer is 0.
    if (end == std::string::npos) break;
    line = end + 1;
  }
  return 0;
}

// Series and how much each moved.
using TChanges = std::map<std::string, double>;

// The metrics at one moment, to compare a later scrape with.
class TScrape {
 public:
  // The text is rendered once here and is const, so every later comparison is against the same
  // moment.
  TScrape() : Text(TMetrics::Render()) {}
  double Value(const std::string& series) const { return SampleValue(Text, series); }

  // Waits until every series has moved by its change since this scrape:
  // the server counts a request after its reply has left, on its own
  // thread. Answers the series that did not, with what they moved by.
  std::string NotMoved(const TChanges& changes, int timeoutMs = 5000) const {
    std::string missed;
    // Polls every 10 ms; waited counts only the sleeps, not the time spent rendering, so the real
    // wait can run past timeoutMs.
    for (int waited = 0;; waited += 10) {
      const std::string now = TMetrics::Render();
      missed.clear();
      for (const auto& [series, change] : changes) {
        // A series absent both now and in the snapshot moves by 0. For example, a snapshot of 3
        // and a render of 4 give a move of 1, which meets an expected change of 1.
        const double moved = SampleValue(now, series) - Value(series);
        if (moved != change) missed += series + " moved by " + std::to_string(moved) + "; ";
      }
      // An expected change of 0 is met at the first render, so a zero entry shows only that the
      // series had not moved at that moment.
      if (missed.empty() || waited >= timeoutMs) return missed;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  const std::string Text;
};

// A command's labels in the request metrics: its code and its name in the
// command table.
std::string Command(int32_t code, const char* name) {
  // For example, code C with name "login" gives command="C",name="login". A name that differs from
  // the server's text names a series that reads 0.
  return "command=\"" + std::to_string(code) + "\",name=\"" + name + "\"";
}
const std::string kLogin = Command(protocol::kCmdLogin, "login");
const std::string kExecSql = Command(protocol::kCmdExecSql, "execute SQL");
const std::string kOpenSql = Command(protocol::kCmdOpenSql, "open query");
const std::string kBatch = Command(protocol::kCmdBatch, "batch");
const std::string kLoginCheck = Command(protocol::kCmdLoginCheck, "login check");
// Codes outside the command table carry only this label, with no name label.
const std::string kOther = "command=\"other\"";

// The series names wrap the command's labels in braces.
std::string Requests(const std::string& command) { return "hubsvc_requests_total{" + command + "}"; }
std::string Errors(const std::string& command) { return "hubsvc_request_errors_total{" + command + "}"; }
std::string Durations(const std::string& command) {
  // The histogram's _count series gives the number of timed requests.
  return "hubsvc_request_duration_seconds_count{" + command + "}";
}

// The remote data service on a loopback port over an embedded database,
// with a login, and a TLS port beside the plain one.
class ServiceMetricsTest : public ::testing::Test {
 protected:
  // The certificates are made once for the whole suite and shared by every test through the static
  // member.
  static void SetUpTestSuite() { Certificates = std::make_unique<TTestCertificates>(); }
  static void TearDownTestSuite() { Certificates.reset(); }

  void Start(int threadCacheSize = 500) {
    Server = std::make_unique<TRmodbSvr>(0, &Log, false);
    TServerCore& core = Server->Core();
    core.ThreadCacheSize = threadCacheSize;
    // The server's identity comes from the suite's certificates. Its CA is the one branch
    // certificates are checked against, which is why a stranger's certificate fails as unknown_ca.
    core.Tls = std::make_shared<TTlsCertificates>(
        TTlsFiles{Certificates->Server().Certificate.string(), Certificates->Server().Key.string(),
                  Certificates->Ca().Certificate.string()});
    // A short handshake time-out lets the silent peer's refusal arrive well inside NotMoved's
    // default 5000 ms.
    core.TlsHandshakeTimeoutMs = 600;
    core.Start();
    // The core must be listening before the service info is set and StartService runs.
    ASSERT_TRUE(Server->WaitUntilListening());
    TSvrInfo& info = Server->SvrInfo;
    // Each test has its own temporary folder, so every database starts empty and "create table t"
    // never meets an older table.
    info = EmbeddedServiceInfo((Folder.Path() / "hq.mdb").string());
    info.LoginUser = "HQ";
    info.LoginPassword = "Secret";
    ASSERT_EQ(Server->StartService(), "OK");
  }
  void TearDown() override {
    // The server goes first; then the process-wide session pool is emptied, so no session outlives
    // this test's database.
    Server.reset();
    TSessionPool::Instance().Clear();
  }

  // A client greeted and logged in.
  std::unique_ptr<TProtocolPeer> Client() {
    auto client = std::make_unique<TProtocolPeer>(Server->ListeningPort());
    // EXPECT rather than ASSERT, because the helper returns a value; a failure is recorded and the
    // client is still returned.
    EXPECT_EQ(client->Greet(), protocol::kAccepted);
    EXPECT_EQ(client->Login("HQ", "Secret"), protocol::kAccepted);
    return client;
  }

  // A branch's TLS connection to the TLS port with identity (none for
  // null); null when the handshake failed.
  std::unique_ptr<TStreamSock> Branch(const TCertificateFiles* identity) {
    auto socket = std::make_unique<TStreamSock>();
    TNewConnect target;
    target.Address = "127.0.0.1";
    target.Port = Server->Core().ListeningTlsPort();
    // A failed connect and a failed handshake both return null, so callers treat them alike.
    if (!socket->ConnectTo(target)) return nullptr;
    // The time-outs bound reads such as the greeting's reply when the server drops a refused
    // branch.
    socket->SetTimeouts(5000);
    // Only the suite CA is trusted. With no identity, no certificate is offered.
    TTlsFiles files{"", "", Certificates->Ca().Certificate.string()};
    if (identity != nullptr) files = {identity->Certificate.string(), identity->Key.string(), files.TrustedCa};
    std::string reason;
    // The server certificate is checked against the name 127.0.0.1.
    if (!socket->StartTlsClient(TTlsContext::ForClient(files), "127.0.0.1", reason)) return nullptr;
    return socket;
  }

  static std::unique_ptr<TTestCertificates> Certificates;
  TTempDir Folder;
  TIOer Log{true, "", true};
  // Server is declared last, so it is destroyed before Log and Folder, which it uses.
  std::unique_ptr<TRmodbSvr> Server;
};

std::unique_ptr<TTestCertificates> ServiceMetricsTest::Certificates;

TEST_F(ServiceMetricsTest, RequestsAreCountedByCommandAndOutcome) {
  Start();
  auto client = Client();
  // One connection runs every case in order, so the cases share table t and the login state.
  ASSERT_EQ(client->Exec("create table t(a int)"), "OK");
  struct {
    const char* name;
    std::function<void(TProtocolPeer&)> request;
    TChanges changes;
  } cases[] = {
      {"a login accepted",
       [](TProtocolPeer& peer) { EXPECT_EQ(peer.Login("HQ", "Secret"), protocol::kAccepted); },
       {{"hubsvc_logins_total{result=\"ok\"}", 1},
        {"hubsvc_logins_total{result=\"failed\"}", 0},
        {Requests(kLogin), 1},
        {Errors(kLogin), 0}}},
      {"a statement that runs",
       [](TProtocolPeer& peer) { EXPECT_EQ(peer.Exec("insert into t values(1)"), "OK"); },
       {{Requests(kExecSql), 1}, {Errors(kExecSql), 0}, {Durations(kExecSql), 1}}},
      {"a statement that fails",
       [](TProtocolPeer& peer) { EXPECT_NE(peer.Exec("insert into nowhere values(1)"), "OK"); },
       {{Requests(kExecSql), 1}, {Errors(kExecSql), 1}, {Durations(kExecSql), 1}}},
      {"a query",
       [](TProtocolPeer& peer) {
         peer.SendInteger(protocol::kCmdOpenSql);
         peer.SendText("select a from t");
         EXPECT_EQ(peer.ReceiveInteger(), protocol::kSuccess);
         EXPECT_FALSE(peer.ReceiveStream().empty());
       },
       {{Requests(kOpenSql), 1}, {Errors(kOpenSql), 0}, {Durations(kOpenSql), 1}}},
      {"a batch committed",
       [](TProtocolPeer& peer) {
         EXPECT_EQ(peer.Batch("insert into t values(2)\ninsert into t values(3)\n").back(), "OK");
       },
       {{"hubsvc_batches_total{result=\"committed\"}", 1},
        {"hubsvc_batches_total{result=\"rolled_back\"}", 0},
        {"hubsvc_batch_lines_total", 2},
        {Requests(kBatch), 1},
        {Errors(kBatch), 0}}},
      {"a batch rolled back",
       [](TProtocolPeer& peer) {
         EXPECT_NE(peer.Batch("insert into t values(4)\ninsert into nowhere values(5)\n").back(), "OK");
       },
       {{"hubsvc_batches_total{result=\"committed\"}", 0},
        {"hubsvc_batches_total{result=\"rolled_back\"}", 1},
        // The first line ran; the second failed.
        {"hubsvc_batch_lines_total", 1},
        {Requests(kBatch), 1},
        {Errors(kBatch), 1}}},
      {"a code outside the command set",
       [](TProtocolPeer& peer) {
         // The server sends nothing back for a code outside the table.
         peer.SendInteger(55);
         // Nothing is answered: a statement after it proves it was taken.
         EXPECT_EQ(peer.Exec("select 1"), "OK");
       },
       {{Requests(kOther), 1},
        {Durations(kOther), 1},
        {Requests(kExecSql), 1}}},
      // Last: the connection is logged out by it.
      {"a login refused",
       [](TProtocolPeer& peer) { EXPECT_EQ(peer.Login("HQ", "wrong"), protocol::kRefused); },
       {{"hubsvc_logins_total{result=\"ok\"}", 0},
        {"hubsvc_logins_total{result=\"failed\"}", 1},
        {Requests(kLogin), 1},
        {Errors(kLogin), 0}}},
  };
  // Each case takes its own snapshot, so its changes cover only its own request. The refused login
  // must run last because it logs the connection out.
  for (const auto& c : cases) {
    const TScrape before;
    c.request(*client);
    // The case's name is added to the failure output.
    EXPECT_EQ(before.NotMoved(c.changes), "") << c.name;
  }
}

TEST_F(ServiceMetricsTest, ARequestBeforeTheLoginIsAnsweredWithTheErrorReplyAndCounted) {
  Start();
  TProtocolPeer client(Server->ListeningPort());
  ASSERT_EQ(client.Greet(), protocol::kAccepted);
  const TScrape before;
  // The check is sent after the greeting but with no login.
  client.SendInteger(protocol::kCmdLoginCheck);
  EXPECT_EQ(client.ReceiveInteger(), protocol::kFailure);
  // The error text is compared exactly as the server sends it.
  EXPECT_EQ(client.ReceiveText(), "错误,无效的用户登陆信息!");
  EXPECT_EQ(before.NotMoved({{Requests(kLoginCheck), 1}, {Errors(kLoginCheck), 1}}), "");
}

TEST_F(ServiceMetricsTest, TheHistogramsBucketsAreCumulativeAndItsCountIsTheRequests) {
  Start();
  // The snapshot comes before the login. The login counts under the login command, so the
  // execute-SQL count moves by exactly 25.
  const TScrape before;
  auto client = Client();
  constexpr int kRequests = 25;
  for (int i = 0; i < kRequests; ++i) ASSERT_EQ(client->Exec("select 1"), "OK");
  // Waiting here ensures all 25 requests are counted before the histogram is read.
  ASSERT_EQ(before.NotMoved({{Requests(kExecSql), kRequests}}), "");
  const std::string text = TMetrics::Render();
  const std::string prefix = "hubsvc_request_duration_seconds_bucket{" + kExecSql + ",le=\"";
  double previous = 0;
  int buckets = 0;
  // Visits each bucket line for this command in render order; at + 1 resumes the search after the
  // current match.
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
    // The bucket's value follows the "} " that closes its labels.
    const size_t valueAt = text.find("} ", at) + 2;
    const double cumulative = std::strtod(text.c_str() + valueAt, nullptr);
    // Buckets are cumulative, so no bucket may hold less than the one before it; the offending
    // line is printed.
    EXPECT_GE(cumulative, previous) << text.substr(at, text.find('\n', at) - at);
    previous = cumulative;
    ++buckets;
  }
  // The number of bucket lines must equal kBucketCount.
  EXPECT_EQ(buckets, static_cast<int>(TMetrics::THistogram::kBucketCount));
  // The +Inf bucket holds every observation, so it equals _count, and _count equals the requests
  // counted.
  EXPECT_EQ(SampleValue(text, prefix + "+Inf\"}"), SampleValue(text, Durations(kExecSql)));
  EXPECT_EQ(SampleValue(text, Durations(kExecSql)), SampleValue(text, Requests(kExecSql)));
  // Every request took some time, so the sum is above 0.
  EXPECT_GT(SampleValue(text, "hubsvc_request_duration_seconds_sum{" + kExecSql + "}"), 0);
}

TEST_F(ServiceMetricsTest, ProtocolBytesAreCountedBothWaysOnPlainAndTlsConnections) {
  Start();
  {
    const TScrape before;
    TProtocolPeer client(Server->ListeningPort());
    ASSERT_EQ(client.Greet(), protocol::kAccepted);
    client.SendInteger(protocol::kCmdServerInfo);
    client.SendText("nonsense");
    EXPECT_EQ(client.ReceiveInteger(), protocol::kFailure);
    const std::string error = client.ReceiveText();
    // The greeting, the code and the text frame; 1001, -1 and the error's
    // text frame back.
    const double received = 8 + 4 + PutText("nonsense").size();
    // The error text is read back first, so the expected size fits whatever text the server chose.
    const double sent = 4 + 4 + PutText(error).size();
    EXPECT_EQ(before.NotMoved({{"hubsvc_bytes_received_total", received}, {"hubsvc_bytes_sent_total", sent}}), "");
  }
  {
    const TScrape before;
    // BranchOne's certificate is accepted, so this connection carries protocol bytes.
    auto branch = Branch(&Certificates->BranchOne());
    ASSERT_NE(branch, nullptr);
    branch->WriteInteger(protocol::kGreetingFirst);
    branch->WriteInteger(protocol::kGreetingSecond);
    ASSERT_EQ(branch->ReadInteger(), protocol::kAccepted);
    // The plain bytes alone: the handshake and the records' overhead are
    // not the protocol's.
    EXPECT_EQ(before.NotMoved({{"hubsvc_bytes_received_total", 8}, {"hubsvc_bytes_sent_total", 4}}), "");
  }
}

TEST_F(ServiceMetricsTest, TlsHandshakesAreCountedWithTheClassOfTheirRefusal) {
  Start();
  // The prefix stays open; each case appends its reason and the closing brace.
  const std::string failed = "hubsvc_tls_handshakes_total{result=\"failed\",reason=\"";
  struct {
    const char* name;
    const TCertificateFiles* identity;  // a TLS client with this certificate
    std::string bytes;                  // or a raw peer sending these
    std::string series;
  } cases[] = {
      {"a branch's certificate", &Certificates->BranchOne(), "", "hubsvc_tls_handshakes_total{result=\"ok\"}"},
      {"no certificate", nullptr, "", failed + "no_certificate\"}"},
      {"a stranger's certificate", &Certificates->Stranger(), "", failed + "unknown_ca\"}"},
      {"an expired certificate", &Certificates->ExpiredBranch(), "", failed + "expired\"}"},
      {"the plain protocol", nullptr, PutInteger(protocol::kGreetingFirst) + PutInteger(protocol::kGreetingSecond),
       failed + "plain_protocol\"}"},
      {"bytes of another protocol", nullptr, "GET / HTTP/1.1\r\nHost: hq\r\n\r\n", failed + "not_tls\"}"},
  };
  for (const auto& c : cases) {
    const TScrape before;
    if (!c.bytes.empty()) {
      // A raw socket on the TLS port sends bytes that begin no handshake.
      TRawPeer peer(Server->Core().ListeningTlsPort());
      peer.Send(c.bytes);
      int error = 0;
      // Waits up to 3 s for the server to answer or close; the result is not used, only the
      // server's reaction.
      peer.ReceiveOnce(3000, error);
    } else {
      auto branch = Branch(c.identity);
      // TLS 1.3 tells a client its certificate was refused only after its
      // own side of the handshake: the greeting then gets no answer.
      if (branch) {
        branch->WriteInteger(protocol::kGreetingFirst);
        branch->WriteInteger(protocol::kGreetingSecond);
        // The reply is not checked; reading only makes the server finish with the handshake before
        // the scrape.
        branch->ReadInteger();
      }
    }
    TChanges changes{{c.series, 1}};
    // A refused case must also leave the ok count unchanged, so no handshake is counted both ways.
    // operator[] adds the entry.
    if (c.series.find("\"ok\"") == std::string::npos) changes["hubsvc_tls_handshakes_total{result=\"ok\"}"] = 0;
    EXPECT_EQ(before.NotMoved(changes), "") << c.name;
  }
  // A peer that starts no handshake is refused once the time-out passes.
  const TScrape before;
  // This peer never sends anything, so only the handshake time-out set in Start ends it.
  TRawPeer silent(Server->Core().ListeningTlsPort());
  EXPECT_EQ(before.NotMoved({{failed + "handshake_timeout\"}", 1}}), "");
}

TEST_F(ServiceMetricsTest, ConnectionsAreCountedWhileOpenAndWhenTheyFoundNoFreeWorker) {
  // One worker: a second and a third connection wait for the first to end.
  Start(2);
  // The snapshot predates all three connections.
  const TScrape before;
  auto first = std::make_unique<TProtocolPeer>(Server->ListeningPort());
  ASSERT_EQ(first->Greet(), protocol::kAccepted);
  // The first connection found the worker free, so it counts as open and accepted but not as
  // waited.
  EXPECT_EQ(before.NotMoved({{"hubsvc_connections_open", 1},
                             {"hubsvc_connections_accepted_total", 1},
                             {"hubsvc_connections_waited_total", 0}}),
            "");
  TProtocolPeer second(Server->ListeningPort());
  TProtocolPeer third(Server->ListeningPort());
  second.SendInteger(protocol::kGreetingFirst);
  second.SendInteger(protocol::kGreetingSecond);
  third.SendInteger(protocol::kGreetingFirst);
  third.SendInteger(protocol::kGreetingSecond);
  // Both wait in the backlog while the worker serves the first.
  EXPECT_FALSE(second.WaitReadable(200));
  // Destroying the first peer closes its connection and frees the worker.
  first.reset();
  EXPECT_EQ(second.ReceiveInteger(), protocol::kAccepted);
  // Closing the second connection frees the worker for the third.
  second.Close();
  EXPECT_EQ(third.ReceiveInteger(), protocol::kAccepted);
  // Only the third is open now. Three were accepted, and two of them found no free worker.
  EXPECT_EQ(before.NotMoved({{"hubsvc_connections_open", 1},
                             {"hubsvc_connections_accepted_total", 3},
                             {"hubsvc_connections_waited_total", 2}}),
            "");
  third.Close();
  // Once the third closes, the open count is back where it was and the waited count stays at 2.
  EXPECT_EQ(before.NotMoved({{"hubsvc_connections_open", 0}, {"hubsvc_connections_waited_total", 2}}), "");
}

// The last client leaving gives freed memory back to the system, but a
// client that connects and leaves in a loop gets it done at most once a
// second, not for each connection.
TEST_F(ServiceMetricsTest, FreedMemoryGoesBackAtMostOnceASecondWhenTheLastClientLeaves) {
  Start();
  const TScrape before;
  const auto started = std::chrono::steady_clock::now();
  // Forty connect-and-leave rounds give forty chances to return memory.
  for (int i = 0; i < 40; ++i) {
    TProtocolPeer peer(Server->ListeningPort());
    ASSERT_EQ(peer.Greet(), protocol::kAccepted);
    peer.Close();
    // Each leaves before the next comes: every one is the last client.
    ASSERT_EQ(before.NotMoved({{"hubsvc_connections_open", 0}, {"hubsvc_connections_accepted_total", i + 1}}), "");
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double returns = TScrape().Value("hubsvc_memory_returns_total") - before.Value("hubsvc_memory_returns_total");
  EXPECT_GE(returns, 1);
  // The bound allows about one return per second plus slack. For a 3.4 s loop, up to 5.4 is
  // allowed, so 40 returns would fail.
  EXPECT_LE(returns, 2 + seconds) << "in " << seconds << " s";
}

TEST_F(ServiceMetricsTest, ThePoolsSlotsAreCountedIdleOrBusyWhileTheServiceRuns) {
  // The snapshot is taken before Start, so the pool gauges move by the pool's whole size.
  const TScrape before;
  Start();
  {
    auto client = Client();
    // A query borrows a query and a connection and gives both back.
    client->SendInteger(protocol::kCmdOpenSql);
    client->SendText("select 1 as a");
    ASSERT_EQ(client->ReceiveInteger(), protocol::kSuccess);
    // Reading the stream lets the query finish; leaving the block closes the client.
    client->ReceiveStream();
  }
  const std::string busy = "{state=\"busy\"}";
  const std::string idle = "{state=\"idle\"}";
  // After the query, every slot is idle: the idle gauges moved by the full pool counts and the
  // busy ones by none.
  EXPECT_EQ(before.NotMoved({{"hubsvc_pool_connections" + busy, 0},
                             {"hubsvc_pool_connections" + idle, Server->Data()->ConnPoolCount()},
                             {"hubsvc_pool_queries" + busy, 0},
                             {"hubsvc_pool_queries" + idle, Server->Data()->QueryPoolCount()}}),
            "");
  // A query pool of at least one slot keeps the idle-query check from passing on an empty pool.
  EXPECT_GE(Server->Data()->QueryPoolCount(), 1u);
  // A new data module takes over: the old one's slots go with it.
  ASSERT_EQ(Server->StartService(), "OK");
  // The idle gauges are back at their values from before the service.
  EXPECT_EQ(before.NotMoved({{"hubsvc_pool_connections" + idle, 0}, {"hubsvc_pool_queries" + idle, 0}}), "");
  // Destroying the server leaves every pool gauge where it started.
  Server.reset();
  EXPECT_EQ(before.NotMoved({{"hubsvc_pool_connections" + busy, 0},
                             {"hubsvc_pool_connections" + idle, 0},
                             {"hubsvc_pool_queries" + busy, 0},
                             {"hubsvc_pool_queries" + idle, 0}}),
            "");
}

TEST_F(ServiceMetricsTest, PromtoolAcceptsTheExpositionAfterRealTraffic) {
  Start();
  {
    auto client = Client();
    EXPECT_EQ(client->Exec("create table t(a int)"), "OK");
    EXPECT_NE(client->Exec("insert into nowhere values(1)"), "OK");
    EXPECT_EQ(client->Batch("insert into t values(1)\n").back(), "OK");
    EXPECT_NE(client->Login("HQ", "wrong"), protocol::kAccepted);
  }
  // A TLS connection with no certificate adds a failed-handshake series to the exposition; the
  // returned socket is kept but not used.
  auto branch = Branch(nullptr);
  const std::string text = TMetrics::Render();
  TTempDir folder;
  // promtool reads the exposition text on its standard input.
  const TProgramRun run = RunProgram({"/usr/bin/promtool", "check", "metrics"}, folder.Path() / "promtool", text);
  EXPECT_EQ(run.Code, 0) << "promtool (Debian's prometheus package, which scripts/setup.sh installs): " << run.Out
                         << run.Err;
  // Any output at all, warnings included, fails the test.
  EXPECT_EQ(run.Out + run.Err, "");
  for (const char* family : {"hubsvc_connections_open", "hubsvc_connections_accepted_total",
                             "hubsvc_connections_waited_total", "hubsvc_logins_total", "hubsvc_requests_total",
                             "hubsvc_request_duration_seconds", "hubsvc_request_errors_total",
                             "hubsvc_batch_lines_total", "hubsvc_batches_total", "hubsvc_bytes_received_total",
                             "hubsvc_bytes_sent_total", "hubsvc_pool_connections", "hubsvc_pool_queries",
                             "hubsvc_tls_handshakes_total", "hubsvc_registration_last_success_timestamp_seconds",
                             "hubsvc_registration_failures_total", "process_resident_memory_bytes",
                             "process_cpu_seconds_total", "process_open_fds", "process_threads",
                             "process_start_time_seconds"}) {
    // The trailing blank after the family keeps a longer family name from matching a shorter one.
    EXPECT_NE(text.find(std::string("# TYPE ") + family + " "), std::string::npos) << family;
  }
}

// The directory endpoints on 127.0.0.1, .2 and .3, port 9528.
class RegistrationMetricsTest : public ::testing::Test {
 protected:
  // The directory hosts are set for each test and unset afterwards, so later tests see no leftover
  // setting.
  void SetUp() override { SetVariable(kDirectoryHostsVariable, "127.0.0.1,127.0.0.2,127.0.0.3"); }
  void TearDown() override { UnsetVariable(kDirectoryHostsVariable); }
};

TEST_F(RegistrationMetricsTest, RegistrationsCountTheirFailuresAndTimeTheirSuccess) {
  const std::string failures = "hubsvc_registration_failures_total";
  const std::string lastSuccess = "hubsvc_registration_last_success_timestamp_seconds";
  struct {
    const char* name;
    const char* answer;  // the directory's answer; none answers for null
    bool registered;
  } cases[] = {
      {"an address registered", "198.51.100.7", true},
      {"an error report", "ErrMsg账号无效", false},
      {"an empty answer", "", false},
      {"no endpoint answering", nullptr, false},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TScriptedEndpoint> directory;
    if (c.answer != nullptr) {
      // Only the first host gets a scripted endpoint, which replies with kAccepted and then the
      // case's answer; nothing listens on the other two.
      directory = std::make_unique<TScriptedEndpoint>("127.0.0.1", kDirectoryPort, protocol::kAccepted, c.answer);
    }
    const TScrape before;
    // The time is read before the call, so a fresh success timestamp cannot be earlier.
    const auto start = static_cast<double>(std::time(nullptr));
    // dnsIndex is passed by reference and reset for every case.
    std::string dnsIndex = "0";
    // Registration runs on this thread, so the next scrape needs no polling.
    RegisterHqAddress("HQ01", dnsIndex, nullptr, nullptr);
    const TScrape after;
    // A failed call counts one failure even when all three hosts were tried.
    EXPECT_EQ(after.Value(failures) - before.Value(failures), c.registered ? 0 : 1) << c.name;
    if (c.registered) {
      EXPECT_GE(after.Value(lastSuccess), start) << c.name;
      EXPECT_LE(after.Value(lastSuccess), static_cast<double>(std::time(nullptr))) << c.name;
    } else {
      // A failure leaves the last success time as it was.
      EXPECT_EQ(after.Value(lastSuccess), before.Value(lastSuccess)) << c.name;
    }
  }
}

}  // namespace
