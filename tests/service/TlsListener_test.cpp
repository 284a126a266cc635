#include <gtest/gtest.h>
#include <openssl/ssl.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adtg/AdtgReader.h"
#include "db/TSessionPool.h"
#include "net/ProtocolCodes.h"
#include "net/ProtocolFrames.h"
#include "net/SocketCalls.h"
#include "net/TTlsCertificates.h"
#include "platform/TMetrics.h"
#include "service/TRmodbSvr.h"
#include "tests/common/TProtocolPeer.h"
#include "tests/common/TTempDir.h"
#include "tests/common/TTestCertificates.h"
#include "EmbeddedServiceInfo.h"

namespace {

constexpr int kHandshakeTimeoutMs = 600;

// The remote data service with a TLS listener beside the plain one, over an
// embedded database; branches with certificates from the tests' own CA.
class TlsListenerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Certificates = std::make_unique<TTestCertificates>(); }
  static void TearDownTestSuite() { Certificates.reset(); }

  void Start(bool servePlain = true, const std::function<void(TServerCore&)>& configure = {}) {
    Server = std::make_unique<TRmodbSvr>(0, &Log, false);
    TServerCore& core = Server->Core();
    Tls = std::make_shared<TTlsCertificates>(ServerFiles(Certificates->Ca()));
    core.Tls = Tls;
    core.ServePlain = servePlain;
    core.TlsHandshakeTimeoutMs = kHandshakeTimeoutMs;
    if (configure) configure(core);
    core.Start();
    ASSERT_TRUE(Server->WaitUntilListening());
    Server->SvrInfo = EmbeddedServiceInfo((Folder.Path() / "hq.mdb").string());
    Server->SvrInfo.ShowClients = "Y";
    ASSERT_EQ(Server->StartService(), "OK");
  }
  void TearDown() override {
    Server.reset();
    TSessionPool::Instance().Clear();
  }

  static TTlsFiles ServerFiles(const TCertificateFiles& clientCa) {
    return {Certificates->Server().Certificate.string(), Certificates->Server().Key.string(),
            clientCa.Certificate.string()};
  }

  // A branch's TLS connection to port (the TLS port unless given), greeted;
  // null with the reason when the handshake fails.
  std::unique_ptr<TStreamSock> Branch(const TCertificateFiles* identity, std::string& reason, uint16_t port = 0) {
    auto socket = std::make_unique<TStreamSock>();
    TNewConnect target;
    target.Address = "127.0.0.1";
    target.Port = port != 0 ? port : Server->Core().ListeningTlsPort();
    target.UseNagle = false;
    if (!socket->ConnectTo(target)) {
      reason = "no connection";
      return nullptr;
    }
    socket->SetTimeouts(5000);
    TTlsFiles files{"", "", Certificates->Ca().Certificate.string()};
    if (identity != nullptr) files = {identity->Certificate.string(), identity->Key.string(), files.TrustedCa};
    if (!socket->StartTlsClient(TTlsContext::ForClient(files), "127.0.0.1", reason)) return nullptr;
    return socket;
  }

  // Greets over socket; the server's answer, -1 when none came.
  static int32_t Greet(TStreamSock& socket) {
    socket.WriteInteger(protocol::kGreetingFirst);
    socket.WriteInteger(protocol::kGreetingSecond);
    return socket.ReadInteger();
  }

  static std::string Exec(TStreamSock& socket, const std::string& statement) {
    socket.WriteInteger(protocol::kCmdExecSql);
    WriteTextFrame(socket, statement);
    const int32_t answer = socket.ReadInteger();
    return answer == protocol::kSuccess ? "OK" : ReadTextFrame(socket);
  }

  static TAdtgImage Query(TStreamSock& socket, const std::string& query) {
    socket.WriteInteger(protocol::kCmdOpenSql);
    WriteTextFrame(socket, query);
    EXPECT_EQ(socket.ReadInteger(), protocol::kSuccess);
    return ReadAdtg(ReadPackedStreamFrame(socket));
  }

  bool Logged(const std::string& text) const {
    for (const auto& entry : Log.LogViewSnapshot()) {
      if (entry.Text.find(text) != std::string::npos) return true;
    }
    return false;
  }
  bool WaitLogged(const std::string& text, int timeoutMs = 3000) const {
    for (int i = 0; i < timeoutMs / 10 && !Logged(text); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Logged(text);
  }
  // The one line naming the peer at localPort that holds text.
  int LinesAbout(uint16_t localPort, const std::string& text) const {
    const std::string peer = "用户(127.0.0.1:" + std::to_string(localPort);
    int count = 0;
    for (const auto& entry : Log.LogViewSnapshot()) {
      if (entry.Text.rfind(peer, 0) == 0 && entry.Text.find(text) != std::string::npos) ++count;
    }
    return count;
  }

  static std::unique_ptr<TTestCertificates> Certificates;
  TTempDir Folder;
  TIOer Log{true, "", true};
  std::shared_ptr<TTlsCertificates> Tls;
  std::unique_ptr<TRmodbSvr> Server;
};

std::unique_ptr<TTestCertificates> TlsListenerTest::Certificates;

// Whether the server ends the connection (a close or a reset) within
// timeoutMs, sending nothing before.
bool ClosedByServer(TRawPeer& peer, int timeoutMs) {
  int error = 0;
  const int received = peer.ReceiveOnce(timeoutMs, error);
  return received == 0 || (received < 0 && error == ECONNRESET);
}

// A TLS 1.1 client, which the listener must not talk to.
bool TlsOnePointOneHandshake(uint16_t port) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_security_level(context, 0);
  SSL_CTX_set_min_proto_version(context, TLS1_VERSION);
  SSL_CTX_set_max_proto_version(context, TLS1_1_VERSION);
  SSL* session = SSL_new(context);
  const TSocketHandle handle = sockets::OpenSocket(false);
  sockets::TAddress address{0, port};
  sockets::ParseDottedQuad("127.0.0.1", address.Host);
  bool done = false;
  if (sockets::StartConnect(handle, address) == 0) {
    // OpenSSL takes a Winsock SOCKET as its int descriptor.
    SSL_set_fd(session, static_cast<int>(handle));
    done = SSL_connect(session) == 1;
  }
  SSL_free(session);
  SSL_CTX_free(context);
  sockets::CloseSocket(handle);
  return done;
}

}  // namespace

TEST_F(TlsListenerTest, BranchesOverTlsAreServedAndNamedByTheirCertificate) {
  Start();
  std::string reason;
  auto branch = Branch(&Certificates->BranchOne(), reason);
  ASSERT_NE(branch, nullptr) << reason;
  ASSERT_EQ(Greet(*branch), protocol::kAccepted);
  const uint16_t port = branch->LocalPort();
  EXPECT_TRUE(WaitLogged("用户(127.0.0.1:" + std::to_string(port) + " CN=Branch One)建立连接"));
  EXPECT_EQ(Server->ClientList(), std::vector<std::string>{"127.0.0.1:" + std::to_string(port) + " CN=Branch One"});

  // Requests and replies larger than a TLS record, both ways: a statement
  // of 1 MiB, and a result set of about 8 MiB that does not compress.
  EXPECT_EQ(Exec(*branch, "create table goods (id int primary key, name text)"), "OK");
  EXPECT_EQ(Exec(*branch, "insert into goods values (1, '" + std::string(1 << 20, 'g') + "')"), "OK");
  EXPECT_EQ(Query(*branch, "select cast(length(name) as text) from goods").Rows.at(0).Values.at(0), "1048576");
  const TAdtgImage big = Query(*branch,
                               "with recursive c(x) as (select 1 union all select x + 1 from c where x < 8000) "
                               "select cast(x as text), hex(randomblob(512)) from c");
  ASSERT_EQ(big.Rows.size(), 8000u);
  EXPECT_EQ(big.Rows.back().Values.at(0), "8000");
  EXPECT_EQ(big.Rows.back().Values.at(1)->size(), 1024u);

  branch->WriteInteger(protocol::kCmdClose);
  branch.reset();
  EXPECT_TRUE(WaitLogged("用户(127.0.0.1:" + std::to_string(port) + " CN=Branch One)断开连接"));
}

TEST_F(TlsListenerTest, RefusedPeersAreLoggedOnceWithTheReasonWhileOthersAreServed) {
  Start();
  std::string reason;
  auto served = Branch(&Certificates->BranchTwo(), reason);
  ASSERT_NE(served, nullptr) << reason;
  ASSERT_EQ(Greet(*served), protocol::kAccepted);

  // A handshake that never starts holds its worker no longer than the
  // time-out; the refusals below happen while it waits.
  TRawPeer silent(Server->Core().ListeningTlsPort());

  struct {
    const char* name;
    const TCertificateFiles* identity;  // a TLS client with this certificate
    std::string bytes;                  // or a raw peer sending these
    const char* reason;
  } cases[] = {
      {"no certificate", nullptr, "", "peer did not return a certificate"},
      {"a stranger's certificate", &Certificates->Stranger(), "", "client certificate: "},
      {"an expired certificate", &Certificates->ExpiredBranch(), "", "certificate has expired"},
      {"the plain protocol", nullptr, std::string("\0\0\0\1\0\0\x20\x62", 8), "the plain protocol on the TLS port"},
      {"bytes of another protocol", nullptr, "GET / HTTP/1.1\r\nHost: hq\r\n\r\n", "not a TLS handshake"},
  };
  for (const auto& c : cases) {
    uint16_t localPort = 0;
    if (!c.bytes.empty()) {
      TRawPeer peer(Server->Core().ListeningTlsPort());
      localPort = peer.LocalPort();
      peer.Send(c.bytes);
      // The server closes the connection without a word of the protocol.
      EXPECT_TRUE(ClosedByServer(peer, 3000)) << c.name;
    } else {
      std::string refusal;
      auto branch = Branch(c.identity == nullptr ? nullptr : c.identity, refusal);
      // TLS 1.3 tells a client its certificate was refused only after its
      // own side of the handshake: the greeting then gets no answer.
      if (branch) {
        localPort = branch->LocalPort();
        EXPECT_EQ(Greet(*branch), -1) << c.name;
      }
    }
    if (localPort != 0) {
      EXPECT_TRUE(WaitLogged("TLS handshake refused: ")) << c.name;
      for (int i = 0; i < 300 && LinesAbout(localPort, c.reason) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_EQ(LinesAbout(localPort, std::string("TLS handshake refused: ")), 1) << c.name;
      EXPECT_EQ(LinesAbout(localPort, c.reason), 1) << c.name;
      EXPECT_EQ(LinesAbout(localPort, "建立连接"), 0) << c.name;
    } else {
      EXPECT_TRUE(WaitLogged(c.reason)) << c.name;
    }
  }
  EXPECT_FALSE(TlsOnePointOneHandshake(Server->Core().ListeningTlsPort()));
  EXPECT_TRUE(WaitLogged("TLS handshake refused: unsupported protocol"));

  EXPECT_TRUE(ClosedByServer(silent, kHandshakeTimeoutMs + 3000));
  EXPECT_TRUE(WaitLogged("用户(127.0.0.1:" + std::to_string(silent.LocalPort()) +
                         ")TLS handshake refused: no TLS handshake within"));
  EXPECT_EQ(Exec(*served, "select 1"), "OK");
  EXPECT_EQ(Server->ClientList().size(), 1u);
}

// Peers that open the TLS port and say nothing cost a socket, not a worker:
// with two workers and eight silent peers, branches are served at once.
// Past the bounds on handshakes in progress (per address, in all) peers are
// refused at once, with a line and a count each.
TEST_F(TlsListenerTest, SilentPeersHoldNoWorkerAndFloodsMeetTheirBounds) {
  Start(true, [](TServerCore& core) {
    core.ThreadCacheSize = 3;
    core.TlsHandshakeTimeoutMs = 60000;
    core.TlsHandshakesPerAddress = 4;
    core.TlsHandshakesInProgress = 12;
  });
  const uint16_t port = Server->Core().ListeningTlsPort();
  std::vector<std::unique_ptr<TRawPeer>> silent;
  for (const char* address : {"127.0.0.2", "127.0.0.3"}) {
    for (int i = 0; i < 4; ++i) silent.push_back(std::make_unique<TRawPeer>(port, 0, address));
  }
  std::string reason;
  auto one = Branch(&Certificates->BranchOne(), reason);
  ASSERT_NE(one, nullptr) << reason;
  auto two = Branch(&Certificates->BranchTwo(), reason);
  ASSERT_NE(two, nullptr) << reason;
  ASSERT_EQ(Greet(*one), protocol::kAccepted);
  ASSERT_EQ(Greet(*two), protocol::kAccepted);
  EXPECT_EQ(Exec(*one, "select 1"), "OK");
  EXPECT_EQ(Exec(*two, "select 1"), "OK");
  for (const auto& peer : silent) EXPECT_FALSE(peer->WaitReadable(0)) << "a silent peer was closed";

  // A fifth from 127.0.0.2 is over that address's bound.
  TRawPeer over(port, 0, "127.0.0.2");
  EXPECT_TRUE(ClosedByServer(over, 3000));
  EXPECT_TRUE(WaitLogged("用户(127.0.0.2:" + std::to_string(over.LocalPort()) +
                         ")TLS handshake refused: too many TLS handshakes in progress from this address"));
  // Twelve in progress in all: the thirteenth pushes the oldest out.
  std::vector<std::unique_ptr<TRawPeer>> more;
  for (const char* address : {"127.0.0.4", "127.0.0.4", "127.0.0.4", "127.0.0.4", "127.0.0.5"}) {
    more.push_back(std::make_unique<TRawPeer>(port, 0, address));
  }
  EXPECT_TRUE(ClosedByServer(*silent.front(), 3000));
  EXPECT_TRUE(WaitLogged("用户(127.0.0.2:" + std::to_string(silent.front()->LocalPort()) +
                         ")TLS handshake refused: dropped for a newer handshake"));
  EXPECT_FALSE(silent[1]->WaitReadable(200));
  const std::string metrics = TMetrics::Render();
  for (const char* series : {"reason=\"per_address_limit\"} 1", "reason=\"in_progress_limit\"} 1"}) {
    EXPECT_NE(metrics.find(series), std::string::npos) << series;
  }
  EXPECT_EQ(Exec(*one, "select 2"), "OK");
}

// The child is forked: POSIX only (cmake/HubsvcWindowsTests.cmake).
#ifndef _WIN32
// A child process started meanwhile (the service runs programs) holds
// copies of the server's descriptors until it runs its program or ends: the
// sockets of peers refused then must leave the acceptor's set all the same,
// or their later events would name handshakes already gone.
TEST_F(TlsListenerTest, RefusalsWhileAChildHoldsTheDescriptorsLeaveNothingBehind) {
  Start();
  const uint16_t port = Server->Core().ListeningTlsPort();
  for (int round = 0; round < 5; ++round) {
    // Accepted before the child is made, refused while it lives; then new
    // peers take the descriptors' numbers again.
    std::vector<std::unique_ptr<TRawPeer>> peers;
    for (int i = 0; i < 8; ++i) peers.push_back(std::make_unique<TRawPeer>(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      usleep(500 * 1000);
      _exit(0);
    }
    for (auto& peer : peers) peer->Send("GET / HTTP/1.1\r\nHost: hq\r\n\r\n");
    for (auto& peer : peers) EXPECT_TRUE(ClosedByServer(*peer, 3000));
    peers.clear();
    for (int i = 0; i < 8; ++i) peers.push_back(std::make_unique<TRawPeer>(port));
    for (auto& peer : peers) peer->Send("GET / HTTP/1.1\r\nHost: hq\r\n\r\n");
    for (auto& peer : peers) EXPECT_TRUE(ClosedByServer(*peer, 3000));
    int status = 0;
    waitpid(child, &status, 0);
  }
  std::string reason;
  auto branch = Branch(&Certificates->BranchOne(), reason);
  ASSERT_NE(branch, nullptr) << reason;
  EXPECT_EQ(Greet(*branch), protocol::kAccepted);
}
#endif

TEST_F(TlsListenerTest, ATlsClientOnThePlainPortIsRefusedWithALine) {
  Start();
  std::string reason;
  EXPECT_EQ(Branch(&Certificates->BranchOne(), reason, Server->ListeningPort()), nullptr);
  EXPECT_TRUE(WaitLogged("TLS handshake on the plain port refused"));
  TProtocolPeer plain(Server->ListeningPort());
  EXPECT_EQ(plain.Greet(), protocol::kAccepted);
}

TEST_F(TlsListenerTest, ReloadedCertificatesApplyToNewConnectionsAndKeepOpenOnes) {
  Start(false);
  EXPECT_EQ(Server->ListeningPort(), 0);
  std::string reason;
  auto before = Branch(&Certificates->BranchOne(), reason);
  ASSERT_NE(before, nullptr) << reason;
  ASSERT_EQ(Greet(*before), protocol::kAccepted);

  // Branches now need a certificate of the other CA.
  Tls->Reload(ServerFiles(Certificates->StrangerCa()));
  auto oldCa = Branch(&Certificates->BranchOne(), reason);
  if (oldCa) {
    EXPECT_EQ(Greet(*oldCa), -1);
  }
  auto newCa = Branch(&Certificates->Stranger(), reason);
  ASSERT_NE(newCa, nullptr) << reason;
  EXPECT_EQ(Greet(*newCa), protocol::kAccepted);
  EXPECT_EQ(Exec(*before, "select 1"), "OK");

  // Files that cannot be used leave the certificates in force as they were.
  EXPECT_THROW(Tls->Reload({Certificates->Server().Certificate.string(), Certificates->BranchOne().Key.string(), ""}),
               ETlsError);
  auto after = Branch(&Certificates->Stranger(), reason);
  ASSERT_NE(after, nullptr) << reason;
  EXPECT_EQ(Greet(*after), protocol::kAccepted);
}

TEST(TlsContextTest, UnusableFilesAreRefusedNamingTheFile) {
  TTestCertificates certificates;
  const std::string missing = "/nonexistent/server.pem";
  struct {
    TTlsFiles files;
    const char* named;
  } cases[] = {
      {{missing, certificates.Server().Key.string(), ""}, "/nonexistent/server.pem"},
      {{certificates.Server().Certificate.string(), certificates.BranchOne().Key.string(), ""}, "TLS key"},
      {{certificates.Server().Certificate.string(), certificates.Server().Key.string(), "/nonexistent/ca.pem"},
       "/nonexistent/ca.pem"},
      {{"", "", ""}, "certificate and its key"},
  };
  for (const auto& c : cases) {
    try {
      TTlsContext::ForServer(c.files);
      ADD_FAILURE() << c.named;
    } catch (const ETlsError& error) {
      EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
    }
  }
}
