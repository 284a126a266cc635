// The built hubsvc as `serve` with its TLS listener, set up from the
// settings file's Tls section or from the command line.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "net/ProtocolCodes.h"
#include "net/ProtocolFrames.h"
#include "net/TStreamSock.h"
#include "net/TTlsContext.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TRawPeer.h"
#include "tests/common/TTempDir.h"
#include "tests/common/TTestCertificates.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Turns a UTF-8 literal, which C++20 types as char8_t, into a std::string so it can be joined with
// plain text and searched for in output read back as bytes.
std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// Each test gets its own temporary folder for the settings file, database, log and output; the
// certificates are made once and shared by the whole suite.
class ServeTlsTest : public ::testing::Test {
 protected:
  // Greet dereferences Certificates, so it must be set here before any test runs; it is released
  // once the suite ends.
  static void SetUpTestSuite() { Certificates = std::make_unique<TTestCertificates>(); }
  static void TearDownTestSuite() { Certificates.reset(); }

  // Starts `serve` with the case's options appended after the fixed ones and returns its pid;
  // standard output goes to serve.out, which WaitOutput and the cases search.
  pid_t Serve(const std::vector<std::string>& options) {
    // An empty settings file of its own: the defaults, no login, so on
    // loopback unless the case says otherwise.
    std::ofstream(Folder.Path() / "hq.ini", std::ios::app).close();
    std::vector<std::string> args = {HUBSVC_PROGRAM, "serve", "--ini", (Folder.Path() / "hq.ini").string(),
                                     "--db-type", "Access", "--db-name", (Folder.Path() / "hq.mdb").string(),
                                     "--log-dir", (Folder.Path() / "log").string(), "--bind", "127.0.0.1"};
    args.insert(args.end(), options.begin(), options.end());
    return Spawn(args, "/dev/null", Output(), Folder.Path() / "serve.err",
                 {"HUBSVC_DIRECTORY_HOSTS=127.0.0.1,127.0.0.2,127.0.0.3"});
  }
  fs::path Output() const { return Folder.Path() / "serve.out"; }
  // Polls every 10 ms for timeoutMs / 10 rounds (1000 rounds, about 10 s, by default), then checks
  // once more so text written during the last sleep still counts.
  bool WaitOutput(const std::string& text, int timeoutMs = 10000) const {
    for (int i = 0; i < timeoutMs / 10 && ReadFile(Output()).find(text) == std::string::npos; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    return ReadFile(Output()).find(text) != std::string::npos;
  }

  // A branch's TLS connection to port with the given certificate; the
  // server's answer to the greeting (-1 when none came: refused).
  static int32_t Greet(TStreamSock& socket, uint16_t port, const TCertificateFiles& identity) {
    // Returns -2 when the TCP connection fails, -1 when the TLS handshake is refused, and
    // otherwise the integer the server sends in reply to the two greeting words.
    TNewConnect target;
    target.Address = "127.0.0.1";
    target.Port = port;
    target.UseNagle = false;
    if (!socket.ConnectTo(target)) return -2;
    // The 5 s timeouts keep a server that never answers from blocking ReadInteger forever.
    socket.SetTimeouts(5000);
    std::string reason;
    const auto context = TTlsContext::ForClient(
        {identity.Certificate.string(), identity.Key.string(), Certificates->Ca().Certificate.string()});
    if (!socket.StartTlsClient(context, "127.0.0.1", reason)) return -1;
    socket.WriteInteger(protocol::kGreetingFirst);
    socket.WriteInteger(protocol::kGreetingSecond);
    return socket.ReadInteger();
  }

  static std::unique_ptr<TTestCertificates> Certificates;
  TTempDir Folder;
};

std::unique_ptr<TTestCertificates> ServeTlsTest::Certificates;

}  // namespace

#ifndef _WIN32
// SIGHUP and the key file's mode are Linux's.
TEST_F(ServeTlsTest, TheSettingsFileSetsUpTlsAndSighupReadsTheCertificatesAgain) {
  // Files named relative to the settings file, the key readable by all.
  const fs::path tls = Folder.Path() / "tls";
  fs::create_directory(tls);
  fs::copy_file(Certificates->Server().Certificate, tls / "server.pem");
  fs::copy_file(Certificates->Server().Key, tls / "server.key");
  fs::copy_file(Certificates->Ca().Certificate, tls / "branches.pem");
  // Mode 0644 makes the key readable by others, which produces the warning expected at 754.
  chmod((tls / "server.key").c_str(), 0644);
  const uint16_t tlsPort = FreeLoopbackPort();
  const uint16_t plainPort = FreeLoopbackPort();
  // CRLF lines written in binary; PlainListener=N turns off the plain port given on the command
  // line, which is why 757 expects plainPort to refuse connections.
  std::ofstream(Folder.Path() / "hq.ini", std::ios::binary)
      << "[SysSet]\r\nRmEnable=Y\r\nAutoDNS=N\r\n[Tls]\r\nPort=" << tlsPort
      << "\r\nCertFile=tls/server.pem\r\nKeyFile=tls/server.key\r\nClientCaFile=tls/branches.pem\r\n"
         "PlainListener=N\r\n";
  const pid_t pid = Serve({"--port", std::to_string(plainPort), "--show-clients", "Y"});
  ASSERT_TRUE(WaitOutput(U8(u8"数据服务启动成功"))) << ReadFile(Output());
  EXPECT_TRUE(WaitOutput("warning: the TLS key file " + (tls / "server.key").string() + " can be read by other"));
  EXPECT_TRUE(WaitOutput("TLS listening on port " + std::to_string(tlsPort) + ", client certificates required"));
  EXPECT_TRUE(WaitOutput(U8(u8"远程服务成功启动,端口:") + std::to_string(tlsPort)));
  EXPECT_FALSE(AcceptsConnections(plainPort));

  TStreamSock first;
  ASSERT_EQ(Greet(first, tlsPort, Certificates->BranchOne()), protocol::kAccepted);
  // The expected log line carries the subject of the client certificate just before the connection
  // message.
  EXPECT_TRUE(WaitOutput(" CN=Branch One)" + U8(u8"建立连接")));

  // The branches' CA changes; connections made before stay.
  fs::copy_file(Certificates->StrangerCa().Certificate, tls / "branches.pem", fs::copy_options::overwrite_existing);
  kill(pid, SIGHUP);
  EXPECT_TRUE(WaitOutput("TLS certificates read again"));
  {
    TStreamSock refused;
    EXPECT_EQ(Greet(refused, tlsPort, Certificates->BranchTwo()), -1);
    TStreamSock accepted;
    EXPECT_EQ(Greet(accepted, tlsPort, Certificates->Stranger()), protocol::kAccepted);
  }
  first.WriteInteger(protocol::kCmdExecSql);
  WriteTextFrame(first, "select 1");
  EXPECT_EQ(first.ReadInteger(), protocol::kSuccess);

  // A damaged key keeps the certificates in force.
  std::ofstream(tls / "server.key", std::ios::binary | std::ios::trunc) << "no key\n";
  kill(pid, SIGHUP);
  EXPECT_TRUE(WaitOutput("TLS certificates kept as they were: TLS key " + (tls / "server.key").string()));
  TStreamSock after;
  EXPECT_EQ(Greet(after, tlsPort, Certificates->Stranger()), protocol::kAccepted);

  kill(pid, SIGTERM);
  // SIGTERM must end the process with exit code 0 within 30 s.
  EXPECT_EQ(WaitFor(pid, 30s), 0);
}
#endif

TEST_F(ServeTlsTest, ListenersThatCannotBeSetUpEndServeWithTheReason) {
  const std::string port = std::to_string(FreeLoopbackPort());
  const std::string cert = Certificates->Server().Certificate.string();
  const std::string key = Certificates->Server().Key.string();
  // Exit code 1 means the failure was found while setting up the listeners and is reported in the
  // output; exit code 2 is a usage error written to standard error.
  struct {
    std::vector<std::string> options;
    int exitCode;
    const char* said;  // in the output (exit 1) or on standard error (exit 2)
  } cases[] = {
      {{"--tls-port", port}, 1, "TLS needs a certificate and its key"},
      {{"--tls-port", port, "--tls-cert", cert, "--tls-key", "/nonexistent/key.pem"}, 1,
       "TLS key /nonexistent/key.pem: "},
      {{"--tls-port", port, "--tls-cert", cert, "--tls-key", key, "--tls-client-ca", key}, 1, "TLS CA "},
      {{"--port", "0"}, 1, "no listener: the plain one is off and no TLS port is set"},
      {{"--tls-port", "65536", "--tls-cert", cert, "--tls-key", key}, 1, "TLS port 65536 is no number"},
      {{"--tls-handshake-timeout", "0"}, 2, "--tls-handshake-timeout must be"},
      // The listener would take these for every address.
      {{"--bind", "127.1"}, 2, "--bind must be an IPv4 address"},
      {{"--bind", "lo"}, 2, "--bind must be an IPv4 address"},
  };
  for (const auto& c : cases) {
    // Removing serve.out means each case searches only its own output, not what an earlier case
    // left behind.
    fs::remove(Output());
    const pid_t pid = Serve(c.options);
    EXPECT_EQ(WaitFor(pid, 30s), c.exitCode) << c.said;
    // Both streams are read because where the message appears depends on the exit code.
    const std::string said = ReadFile(Folder.Path() / "serve.err") + ReadFile(Output());
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    // A failure, never a start followed by an error.
    EXPECT_EQ(ReadFile(Output()).find(U8(u8"远程服务成功启动")), std::string::npos) << said;
  }
  // A port another listener holds.
  TStreamSock holder;
  holder.BindTo = "127.0.0.1";
  // Port 0 lets the system pick a free loopback port, which holder then keeps occupied so serve's
  // bind on it fails with exit code 1.
  ASSERT_TRUE(holder.Listen(0, 1, true));
  fs::remove(Output());
  EXPECT_EQ(WaitFor(Serve({"--bind", "127.0.0.1", "--port", std::to_string(holder.LocalPort())}), 30s), 1);
  EXPECT_EQ(ReadFile(Output()).find(U8(u8"远程服务成功启动")), std::string::npos) << ReadFile(Output());
}
