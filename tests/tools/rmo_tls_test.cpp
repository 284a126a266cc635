// rmo over TLS and rmo relay end to end: the built rmo run as a process
// against the built hubsvc serving TLS only on a loopback port, with
// certificates the openssl command makes for each test. Branch programs
// that speak only the plain protocol are raw loopback peers.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/ProtocolCodes.h"
#include "net/XorHex.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TProgramRun.h"
#include "tests/common/TProtocolPeer.h"
#include "tests/common/TRawPeer.h"
#include "tests/common/TServedHq.h"
#include "tests/common/TTempDir.h"
#include "tests/common/TTestCertificates.h"
#include "net/TStreamSock.h"
#include "net/TTlsContext.h"
#include "TSilentListener.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Narrow literals compile to GBK; arguments and output of rmo are UTF-8.
std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Whether the far end closes or resets the connection (rather than leaving
// it open) within 20 s, whatever it sent first.
bool ClosedByFarEnd(TRawPeer& peer) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    int error = 0;
    const int received = peer.ReceiveOnce(1000, error);
    if (received == 0 || (received < 0 && error != ETIMEDOUT)) return true;
  }
  return false;
}

// rmo relay run as a process, listening on a free loopback port; stopped as
// the service manager stops it (SIGTERM on Linux), which must exit 0 after
// its last line.
class TRelayProcess {
 public:
  TRelayProcess(const fs::path& base, const std::vector<std::string>& options) : Base(base) {
    std::vector<std::string> args = {RMO_PROGRAM, "relay", "--listen", "127.0.0.1:0"};
    args.insert(args.end(), options.begin(), options.end());
    Pid = Spawn(args, "/dev/null", Base.string() + ".out", Base.string() + ".err");
    const std::string listening = "listening on 127.0.0.1:";
    if (!WaitForLine(listening)) return;
    const std::string out = Output();
    Port = static_cast<uint16_t>(std::stoi(out.substr(out.find(listening) + listening.size())));
  }

  ~TRelayProcess() {
    if (Pid <= 0) return;
    StopChild(Pid);
    EXPECT_EQ(WaitFor(Pid, 30s), 0) << Output();
    const std::string out = Output();
    EXPECT_EQ(out.substr(out.size() - std::min<size_t>(out.size(), 8)), "stopped\n") << out;
  }

  TRelayProcess(const TRelayProcess&) = delete;
  TRelayProcess& operator=(const TRelayProcess&) = delete;

  // Until the output holds text count times, at most 20 s.
  bool WaitForLine(const std::string& text, size_t count = 1) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (Count(Output(), text) < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  std::string Output() const { return ReadFile(Base.string() + ".out") + ReadFile(Base.string() + ".err"); }

  uint16_t Port = 0;

 private:
  const fs::path Base;
  pid_t Pid = -1;
};

// An HQ of the test's own on a loopback port: takes one TLS connection
// (the server certificate; client certificates the CA signed), reads a
// request of requestSize bytes, answers answer after a pause, then waits
// for the end of the other side's sending and closes.
class TSlowTlsHq {
 public:
  TSlowTlsHq(const TTestCertificates& certificates, size_t requestSize, const std::string& answer) {
    Listener.BindTo = "127.0.0.1";
    Listener.Listen(0, 4, false);
    Port = Listener.LocalPort();
    auto context = TTlsContext::ForServer(
        {certificates.Server().Certificate.string(), certificates.Server().Key.string(),
         certificates.Ca().Certificate.string()});
    Worker = std::thread([this, context, requestSize, answer] {
      std::unique_ptr<TStreamSock> hq;
      for (int i = 0; i < 40000 && !Listener.AcceptInto(hq); ++i) {
      }
      std::string reason;
      if (!hq || !hq->StartTlsAccept(context, reason) || !hq->CompleteTlsHandshake(5000, reason)) return;
      // The answer must still go out after the relay ended its sending.
      hq->KeepsOpenAtPeerEnd = true;
      Request = hq->ReadString(static_cast<int>(requestSize));
      std::this_thread::sleep_for(300ms);
      hq->WriteBuffer(answer.data(), static_cast<int>(answer.size()));
      char more;
      SawEnd = hq->ReadBuffer(&more, 1) == 0;
      hq->CloseGraceful();
    });
  }
  ~TSlowTlsHq() { Finish(); }
  TSlowTlsHq(const TSlowTlsHq&) = delete;
  TSlowTlsHq& operator=(const TSlowTlsHq&) = delete;

  // Waits for the connection's end; Request and SawEnd are settled then.
  void Finish() {
    if (Worker.joinable()) Worker.join();
  }

  uint16_t Port = 0;
  std::string Request;
  bool SawEnd = false;

 private:
  TStreamSock Listener;
  std::thread Worker;
};

class RmoTlsTest : public ::testing::Test {
 protected:
  // The HQ: TLS only, requiring client certificates the test CA signed.
  void ServeTls(const std::vector<std::string>& options = {}) {
    std::vector<std::string> all = {"--tls-cert",      Certificates.Server().Certificate.string(),
                                    "--tls-key",       Certificates.Server().Key.string(),
                                    "--tls-client-ca", Certificates.Ca().Certificate.string()};
    all.insert(all.end(), options.begin(), options.end());
    Hq = Serve("hq", all, true);
  }

  std::unique_ptr<TServedHq> Serve(const std::string& name, const std::vector<std::string>& options, bool tlsOnly) {
    fs::create_directories(Dir.Path() / name);
    auto served = std::make_unique<TServedHq>(HUBSVC_PROGRAM, Dir.Path() / name, options, tlsOnly);
    EXPECT_TRUE(served->WaitUntilReady()) << served->Log();
    return served;
  }

  // The TLS options of a branch that presents client (none when null).
  std::vector<std::string> Tls(const TCertificateFiles* client) const {
    std::vector<std::string> options = {"--ca", Certificates.Ca().Certificate.string()};
    if (client != nullptr) {
      options.insert(options.end(), {"--cert", client->Certificate.string(), "--key", client->Key.string()});
    }
    return options;
  }

  TProgramRun Rmo(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> line = {RMO_PROGRAM};
    line.insert(line.end(), args.begin(), args.end());
    return RunProgram(line, Dir.Path() / ("run" + std::to_string(++Runs)), input);
  }

  // rmo --tls against the HQ with client's certificate, then args.
  TProgramRun RmoTls(const TCertificateFiles* client, const std::vector<std::string>& args,
                     const std::string& input = "") {
    std::vector<std::string> line = {"--port", std::to_string(Hq->Port), "--tls"};
    const std::vector<std::string> tls = Tls(client);
    line.insert(line.end(), tls.begin(), tls.end());
    line.insert(line.end(), args.begin(), args.end());
    return Rmo(line, input);
  }

  // A relay to the HQ presenting client's certificate; options add to it.
  std::unique_ptr<TRelayProcess> Relay(const TCertificateFiles* client, const std::vector<std::string>& options = {}) {
    std::vector<std::string> all = {"--to", "127.0.0.1:" + std::to_string(Hq->Port)};
    const std::vector<std::string> tls = Tls(client);
    all.insert(all.end(), tls.begin(), tls.end());
    all.insert(all.end(), options.begin(), options.end());
    return Relaying(all);
  }

  std::unique_ptr<TRelayProcess> Relaying(const std::vector<std::string>& options) {
    auto relay = std::make_unique<TRelayProcess>(Dir.Path() / ("relay" + std::to_string(++Runs)), options);
    EXPECT_NE(relay->Port, 0) << relay->Output();
    return relay;
  }

  TTempDir Dir;
  TTestCertificates Certificates;
  std::unique_ptr<TServedHq> Hq;
  int Runs = 0;
};

void ExpectOneLineError(const TProgramRun& run, int code, const std::string& part, const std::string& label) {
  EXPECT_EQ(run.Code, code) << label << "\n" << run.Err;
  EXPECT_EQ(run.Out, "") << label;
  EXPECT_NE(run.Err.find(part), std::string::npos) << label << "\n" << run.Err;
  EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << label << "\n" << run.Err;
}

std::string RandomBytes(size_t count) {
  std::mt19937 random(20261213);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() % 256);
  return bytes;
}

}  // namespace

TEST_F(RmoTlsTest, CommandsRunOverTlsWithAClientCertificate) {
  ServeTls({"--login-user", "Admin", "--login-password", "Secret1"});
  // Larger than a TLS record many times over, every byte value in it.
  const std::string blob = RandomBytes(300000);
  std::ofstream(Dir.Path() / "in.bin", std::ios::binary) << blob;
  const fs::path out = Dir.Path() / "out.bin";
  const std::vector<std::string> login = {"--user", "Admin", "--password", "Secret1"};
  const struct {
    std::vector<std::string> Args;
    std::string Input;
    std::string Out;
  } steps[] = {
      {{"exec", "create table t(id int primary key, name varchar(20), img image)"}, "", ""},
      {{"batch", "-"}, U8(u8"insert into t values(1,'张三',NULL)\ninsert into t values(2,'李四',NULL)\n"), ""},
      {{"put-blob", "update t set img = :img where id = 2", (Dir.Path() / "in.bin").string()}, "", ""},
      {{"get-blob", "select img from t where id = 2", out.string()}, "", ""},
      {{"query", "select id, name, length(img) as n from t order by id", "--format", "csv"},
       "",
       U8(u8"id,name,n\r\n1,张三,\r\n2,李四,300000\r\n")},
  };
  for (const auto& step : steps) {
    std::vector<std::string> args = login;
    args.insert(args.end(), step.Args.begin(), step.Args.end());
    const TProgramRun run = RmoTls(&Certificates.BranchOne(), args, step.Input);
    EXPECT_EQ(run.Code, 0) << step.Args[0] << "\n" << run.Err;
    EXPECT_EQ(run.Out, step.Out) << step.Args[0];
  }
  EXPECT_TRUE(ReadFile(out) == blob);
  // The other branch's certificate is as good; the HQ knows each by its CN.
  EXPECT_EQ(RmoTls(&Certificates.BranchTwo(), {"info", "SysType"}).Out, "DINE\n");
  EXPECT_NE(Hq->Log().find("CN=Branch One"), std::string::npos) << Hq->Log();
  EXPECT_NE(Hq->Log().find("CN=Branch Two"), std::string::npos) << Hq->Log();
}

TEST_F(RmoTlsTest, RefusedTlsExitsThreeWithTheReason) {
  ServeTls();
  const auto plain = Serve("plain", {}, false);
  const std::string hq = "rmo: TLS with 127.0.0.1:" + std::to_string(Hq->Port) + " failed: ";
  const std::string refused = hq +
                              "the server ended the connection before answering the greeting, as it does when "
                              "it refuses the client certificate";
  const TCertificateFiles* branch = &Certificates.BranchOne();
  const struct {
    const TCertificateFiles* Client;
    std::vector<std::string> Args;
    std::string Message;
    std::string HqLog;  // why the HQ refused, when it did
  } cases[] = {
      {branch, {"--server-name", "127.0.0.2"}, hq + "server certificate: IP address mismatch", ""},
      {branch, {"--server-name", "hq.example"}, hq + "server certificate: hostname mismatch", ""},
      {branch,
       {"--ca", Certificates.StrangerCa().Certificate.string()},
       hq + "server certificate: self-signed certificate in certificate chain",
       ""},
      {nullptr, {}, refused, "did not return a certificate"},
      {&Certificates.Stranger(), {}, refused, "client certificate: unable to get local issuer certificate"},
      {&Certificates.ExpiredBranch(), {}, refused, "client certificate: certificate has expired"},
      {branch,
       {"--port", std::to_string(plain->Port)},
       "rmo: TLS with 127.0.0.1:" + std::to_string(plain->Port) + " failed: ",
       ""},
  };
  for (const auto& c : cases) {
    // A later --ca or --port replaces the one given before it.
    std::vector<std::string> args = c.Args;
    args.insert(args.end(), {"info", "SysType"});
    ExpectOneLineError(RmoTls(c.Client, args), 3, c.Message, c.Message);
    if (!c.HqLog.empty()) {
      EXPECT_NE(Hq->Log().find(c.HqLog), std::string::npos) << c.HqLog << "\n" << Hq->Log();
    }
  }
  // The HQ survived all of it.
  EXPECT_EQ(RmoTls(branch, {"info", "SysType"}).Out, "DINE\n");
}

TEST_F(RmoTlsTest, RelayUsageErrorsStartNothing) {
  const struct {
    std::vector<std::string> Args;
    std::string Message;
  } cases[] = {
      {{"relay", "--ca", "/dev/null"}, "rmo relay needs either --to HOST:PORT or --hq-user NAME"},
      {{"relay", "--to", "127.0.0.1:1", "--hq-user", "x", "--ca", "/dev/null"}, "rmo relay needs either --to"},
      {{"relay", "--to", "127.0.0.1", "--ca", "/dev/null"}, "--to needs HOST:PORT"},
      {{"relay", "--to", "127.0.0.1:0", "--ca", "/dev/null"}, "--to must be a number from 1 to 65535"},
      {{"relay", "--to", "127.0.0.1:5483"}, "TLS needs --ca FILE"},
      {{"relay", "--to", "127.0.0.1:5483", "--ca", "/nonexistent/ca.pem"}, "TLS CA /nonexistent/ca.pem: "},
      {{"relay", "--to", "127.0.0.1:5483", "--hq-port", "5483", "--ca", "/dev/null"}, "--hq-port goes with --hq-user"},
      {{"relay", "--hq-user", "x", "--listen", "localhost:5482", "--ca", "/dev/null"},
       "--listen needs an IPv4 address"},
      {{"relay", "--hq-user", "x", "--directory", "127.0.0.1:x", "--ca", "/dev/null"}, "--directory must be a number"},
      {{"relay", "--to", "127.0.0.1:5483", "--user", "u", "--ca", "/dev/null"},
       "--user belongs to the client commands"},
      {{"relay", "extra", "--to", "127.0.0.1:5483", "--ca", "/dev/null"}, "rmo relay takes no arguments"},
      {{"--to", "127.0.0.1:5483", "ping"}, "--to belongs to rmo relay"},
  };
  for (const auto& c : cases) ExpectOneLineError(Rmo(c.Args), 2, "rmo: " + c.Message, c.Message);
  // An address already taken is no usage error: exit 3, and nothing runs.
  ServeTls();
  ExpectOneLineError(Rmo({"relay", "--listen", "127.0.0.1:" + std::to_string(Hq->Port), "--to", "127.0.0.1:1", "--ca",
                          Certificates.Ca().Certificate.string()}),
                     3, "rmo: cannot listen on 127.0.0.1:" + std::to_string(Hq->Port), "address taken");
}

TEST_F(RmoTlsTest, RelayCarriesThePlainProtocolToATlsOnlyHq) {
  ServeTls({"--login-user", "Admin", "--login-password", "Secret1"});
  const auto relay = Relay(&Certificates.BranchOne());
  {
    // Two branch programs at once, their requests interleaved.
    TProtocolPeer first(relay->Port);
    TProtocolPeer second(relay->Port);
    EXPECT_EQ(first.Greet(), protocol::kAccepted);
    EXPECT_EQ(second.Greet(), protocol::kAccepted);
    EXPECT_EQ(first.Login("Admin", "wrong"), protocol::kRefused);
    EXPECT_EQ(first.Login("Admin", "Secret1"), protocol::kAccepted);
    EXPECT_EQ(second.Login("Admin", "Secret1"), protocol::kAccepted);
    EXPECT_EQ(first.Exec("create table t(id int primary key, name varchar(20), img image)"), "OK");
    const std::vector<std::string> batch = second.Batch(
        "insert into t values(1,'张三',NULL)\r\n"
        "insert into t values(2,'李四',NULL)\r\n");
    ASSERT_FALSE(batch.empty());
    EXPECT_EQ(batch.back(), "OK");
    EXPECT_EQ(first.ServerInfo("SysType"), "DINE");
  }
  // The plain rmo through the relay: a result set and a blob that span many
  // TLS records.
  const std::string blob = RandomBytes(300000);
  std::ofstream(Dir.Path() / "in.bin", std::ios::binary) << blob;
  const std::vector<std::string> plain = {"--port", std::to_string(relay->Port), "--user", "Admin", "--password",
                                          "Secret1"};
  auto viaRelay = [&](std::vector<std::string> args) {
    args.insert(args.begin(), plain.begin(), plain.end());
    const TProgramRun run = Rmo(args);
    EXPECT_EQ(run.Code, 0) << args[6] << "\n" << run.Err;
    return run.Out;
  };
  viaRelay({"put-blob", "update t set img = :img where id = 2", (Dir.Path() / "in.bin").string()});
  EXPECT_TRUE(viaRelay({"get-blob", "select img from t where id = 2", "-"}) == blob);
  EXPECT_EQ(viaRelay({"query", "select id, name, length(img) as n from t order by id", "--format", "csv"}),
            U8(u8"id,name,n\r\n1,张三,\r\n2,李四,300000\r\n"));

  // Each of the five branch connections had a TLS connection of its own,
  // made with the relay's certificate, and each is accounted for when it
  // ends. Which side the relay sees end first is a race: the HQ resets a
  // connection once it has read the goodbye (command 0), which may reach
  // the relay before the branch program's own close.
  EXPECT_TRUE(relay->WaitForLine(" closed, ", 5)) << relay->Output();
  EXPECT_EQ(Count(relay->Output(), "opened, server certificate CN \"hubsvc HQ\""), 5u) << relay->Output();
  EXPECT_EQ(Count(Hq->Log(), U8(u8"CN=Branch One)建立连接")), 5u) << Hq->Log();
}

TEST_F(RmoTlsTest, ClosingEitherSideClosesTheOther) {
  ServeTls();
  const auto relay = Relay(&Certificates.BranchOne());
  // The HQ ends the connection after a failed request of the closing kind:
  // the branch program sees the answer, then the end.
  TProtocolPeer closedByHq(relay->Port);
  ASSERT_EQ(closedByHq.Greet(), protocol::kAccepted);
  const std::string request = XorHexEncode("NoSuchKey", kXorHexKey);
  const std::string answer = "命令无效!";
  closedByHq.SendInteger(protocol::kCmdServerInfoClosing);
  closedByHq.SendText(request);
  EXPECT_EQ(closedByHq.ReceiveInteger(), protocol::kFailure);
  EXPECT_EQ(closedByHq.ReceiveText(), answer);
  EXPECT_TRUE(ClosedByFarEnd(closedByHq));
  // Every byte either way is counted: the greeting, the request's frames,
  // the answers.
  EXPECT_TRUE(relay->WaitForLine("closed, " + std::to_string(8 + 4 + 4 + request.size()) + " bytes to the HQ, " +
                                 std::to_string(4 + 4 + 4 + answer.size()) + " bytes from the HQ: the HQ"))
      << relay->Output();

  // The branch program goes: so does the relay's connection to the HQ.
  {
    TProtocolPeer leaving(relay->Port);
    ASSERT_EQ(leaving.Greet(), protocol::kAccepted);
  }
  EXPECT_TRUE(
      relay->WaitForLine("closed, 8 bytes to the HQ, 4 bytes from the HQ: the branch program closed the "
                         "connection"))
      << relay->Output();
}

TEST_F(RmoTlsTest, ARelayConnectionThatFailsClosesTheBranchAndSaysWhy) {
  ServeTls();
  const std::string hq = "127.0.0.1:" + std::to_string(Hq->Port);
  const std::string refused =
      "failed: the HQ ended the connection before answering, as it does when it refuses the "
      "relay's certificate";
  const struct {
    const TCertificateFiles* Client;
    std::vector<std::string> Options;
    std::string Failure;
  } cases[] = {
      {&Certificates.Stranger(), {}, refused},
      {&Certificates.ExpiredBranch(), {}, refused},
      {nullptr, {}, refused},
      {&Certificates.BranchOne(),
       {"--server-name", "127.0.0.2"},
       "failed: TLS with " + hq + " failed: server certificate: IP address mismatch"},
      {&Certificates.BranchOne(),
       {"--ca", Certificates.StrangerCa().Certificate.string()},
       "failed: TLS with " + hq + " failed: server certificate: self-signed certificate in certificate chain"},
  };
  for (const auto& c : cases) {
    const auto relay = Relay(c.Client, c.Options);
    TProtocolPeer branch(relay->Port);
    branch.SendInteger(protocol::kGreetingFirst);
    branch.SendInteger(protocol::kGreetingSecond);
    EXPECT_TRUE(ClosedByFarEnd(branch)) << c.Failure;
    EXPECT_TRUE(relay->WaitForLine(c.Failure)) << relay->Output();
  }
  // Nobody at the HQ's address.
  {
    const auto relay = Relaying(
        {"--to", "127.0.0.1:" + std::to_string(FreeLoopbackPort()), "--ca", Certificates.Ca().Certificate.string()});
    TProtocolPeer branch(relay->Port);
    EXPECT_TRUE(ClosedByFarEnd(branch));
    EXPECT_TRUE(relay->WaitForLine("failed: cannot connect to 127.0.0.1:")) << relay->Output();
  }
  // A relay with a good certificate still gets through.
  const auto relay = Relay(&Certificates.BranchTwo());
  TProtocolPeer branch(relay->Port);
  EXPECT_EQ(branch.Greet(), protocol::kAccepted);
  EXPECT_EQ(branch.ServerInfo("SysType"), "DINE");
}

TEST_F(RmoTlsTest, RelayFindsTheHqThroughTheDirectory) {
  ServeTls();
  const auto directory = Serve("directory", {"--kind", "KitAndDns"}, false);
  const std::vector<std::string> tls = Tls(&Certificates.BranchOne());
  std::vector<std::string> options = {"--hq-user",   U8(u8"门店一"),
                                      "--hq-port",   std::to_string(Hq->Port),
                                      "--directory", "127.0.0.1:" + std::to_string(directory->Port)};
  options.insert(options.end(), tls.begin(), tls.end());
  const auto relay = Relaying(options);

  // Not registered yet: the branch program's connection is closed.
  {
    TProtocolPeer early(relay->Port);
    EXPECT_TRUE(ClosedByFarEnd(early));
    EXPECT_TRUE(relay->WaitForLine(U8(u8"failed: the directory at 127.0.0.1:") + std::to_string(directory->Port) +
                                   U8(u8" knows no HQ address for 门店一")))
        << relay->Output();
  }
  const TProgramRun registered = Rmo({"--port", std::to_string(directory->Port), "info", "UpHqIp", U8(u8"门店一")});
  ASSERT_EQ(registered.Out, "127.0.0.1\n") << registered.Err;
  for (int i = 0; i < 2; ++i) {
    TProtocolPeer branch(relay->Port);
    EXPECT_EQ(branch.Greet(), protocol::kAccepted);
    EXPECT_EQ(branch.ServerInfo("SysType"), "DINE");
  }
  // Asked again after the failure, and once only while the answer works.
  EXPECT_EQ(Count(relay->Output(), U8(u8"places the HQ of 门店一 at 127.0.0.1")), 1u) << relay->Output();

  // A connection to the address found that fails has the next connection
  // ask the directory again.
  options.insert(options.end(), {"--server-name", "127.0.0.2"});
  const auto refused = Relaying(options);
  for (int i = 0; i < 2; ++i) {
    TProtocolPeer branch(refused->Port);
    EXPECT_TRUE(ClosedByFarEnd(branch));
  }
  EXPECT_TRUE(refused->WaitForLine("server certificate: IP address mismatch", 2)) << refused->Output();
  EXPECT_EQ(Count(refused->Output(), U8(u8"places the HQ of 门店一 at 127.0.0.1")), 2u) << refused->Output();
}

// A branch program that shuts down its sending after its request still gets
// the answer, which the HQ sends only after a pause: the end is passed on to
// the HQ, and the connection closes when the HQ has ended too.
TEST_F(RmoTlsTest, ARelayCarriesAnAnswerToABranchThatEndedItsSending) {
  const std::string request = "request";
  const std::string answer = RandomBytes(1 << 20);
  TSlowTlsHq hq(Certificates, request.size(), answer);
  const auto relay = Relaying({"--to", "127.0.0.1:" + std::to_string(hq.Port), "--ca",
                               Certificates.Ca().Certificate.string(), "--cert",
                               Certificates.BranchOne().Certificate.string(), "--key",
                               Certificates.BranchOne().Key.string()});
  TRawPeer branch(relay->Port);
  branch.Send(request);
  branch.CloseSending();
  EXPECT_TRUE(branch.Receive(answer.size(), 10000) == answer);
  EXPECT_TRUE(ClosedByFarEnd(branch));
  hq.Finish();
  EXPECT_EQ(hq.Request, request);
  EXPECT_TRUE(hq.SawEnd);
  EXPECT_TRUE(relay->WaitForLine("closed, " + std::to_string(request.size()) + " bytes to the HQ, " +
                                 std::to_string(answer.size()) +
                                 " bytes from the HQ: the branch program closed the connection"))
      << relay->Output();
}

// An HQ, or a directory, that drops the connection request: the branch
// program's connection is closed after the relay's time-out (--timeout for
// the HQ, 10 s for a directory), and the relay goes on taking connections.
TEST_F(RmoTlsTest, ARelayGivesUpOnAnHqOrDirectoryThatNeverAnswers) {
  TSilentListener silent;
  const std::string at = "127.0.0.1:" + std::to_string(silent.Port());
  const std::string ca = Certificates.Ca().Certificate.string();
  const auto toHq = Relaying({"--to", at, "--timeout", "1", "--ca", ca});
  const auto viaDirectory = Relaying({"--hq-user", "hq", "--directory", at, "--ca", ca});
  const auto start = std::chrono::steady_clock::now();
  TRawPeer first(toHq->Port);
  TRawPeer second(viaDirectory->Port);
  EXPECT_TRUE(ClosedByFarEnd(first));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(ClosedByFarEnd(second));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  const std::string timedOut = "cannot connect to " + at + ": Connection timed out";
  EXPECT_TRUE(toHq->WaitForLine("failed: " + timedOut)) << toHq->Output();
  EXPECT_TRUE(viaDirectory->WaitForLine("failed: no directory answered: " + timedOut)) << viaDirectory->Output();
  TRawPeer again(toHq->Port);
  EXPECT_TRUE(ClosedByFarEnd(again));
  EXPECT_TRUE(toHq->WaitForLine(timedOut, 2)) << toHq->Output();
}
