// `hubsvc register` and a directory hosted with `hubsvc serve --kind
// KitAndDns`, end to end: the built program as processes on 127.0.0.x:9528.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "net/ProtocolCodes.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TProtocolPeer.h"
#include "tests/common/TTempDir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// A directory endpoint: hubsvc serve as the directory kind on one loopback
// address, port 9528, its registry in an embedded file.
class TDirectoryHost {
 public:
  TDirectoryHost(const fs::path& folder, const char* address) : Folder(folder) {
    // An empty settings file of its own: no login and no registration,
    // whatever lies beside the built program.
    std::ofstream(folder / "hubsvc.ini", std::ios::app).close();
    Pid = Spawn({HUBSVC_PROGRAM, "serve", "--ini", (folder / "hubsvc.ini").string(), "--kind", "KitAndDns",
                 "--db-type", "Access", "--db-name",
                 (folder / "directory.mdb").string(), "--port", "9528", "--bind", address, "--log-dir",
                 (folder / "log").string()},
                "/dev/null", folder / "directory.out", folder / "directory.err");
    for (int i = 0; i < 1000 && !Ready(address); ++i) std::this_thread::sleep_for(10ms);
  }
  ~TDirectoryHost() {
    StopChild(Pid);
    EXPECT_EQ(WaitFor(Pid, 30s), 0);
  }
  TDirectoryHost(const TDirectoryHost&) = delete;
  TDirectoryHost& operator=(const TDirectoryHost&) = delete;

  bool Ready(const char* address) {
    return ReadFile(Folder / "directory.out").find(U8(u8"数据服务启动成功")) != std::string::npos &&
           AcceptsConnections(9528, address);
  }

 private:
  fs::path Folder;
  pid_t Pid = -1;
};

struct TRun {
  int Code;
  std::string Out;
};

class RegisterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Ini = Folder.Path() / "hubsvc.ini";
    std::ofstream(Ini, std::ios::binary) << "[SysSet]\r\nRmEnable=Y\r\nUserName=HQ01\r\nDnsIndex=1\r\n";
  }

  TRun Register() {
    const pid_t pid = Spawn({HUBSVC_PROGRAM, "register", "--ini", Ini.string()}, "/dev/null", Folder.Path() / "reg.out",
                            Folder.Path() / "reg.err", {"HUBSVC_DIRECTORY_HOSTS=127.0.0.1,127.0.0.2,127.0.0.3"});
    const int code = WaitFor(pid, 60s);
    return {code, ReadFile(Folder.Path() / "reg.out") + ReadFile(Folder.Path() / "reg.err")};
  }

  std::string Lookup(const char* user) {
    TProtocolPeer client(9528);  // 127.0.0.1
    EXPECT_EQ(client.Greet(), protocol::kAccepted);
    return client.ServerInfo(std::string("GetHqIp\t") + user + "\t");
  }

  TTempDir Folder;
  fs::path Ini;
};

}  // namespace

TEST_F(RegisterTest, RegistersWithTheHostedDirectoryWhichKeepsItAcrossARestart) {
  const fs::path directoryFolder = Folder.Path() / "directory";
  fs::create_directories(directoryFolder);
  {
    // Endpoint 1 (the default first choice) is down; endpoint 2 answers.
    TDirectoryHost directory(directoryFolder, "127.0.0.3");
    TRun run = Register();
    EXPECT_EQ(run.Code, 0) << run.Out;
    EXPECT_NE(run.Out.find("endpoint 2 (127.0.0.3) answered: 127.0.0.1"), std::string::npos) << run.Out;
    EXPECT_NE(ReadFile(Ini).find("DnsIndex=2\r\n"), std::string::npos);
  }
  {
    // The registry is loaded from its file at the next start.
    TDirectoryHost directory(directoryFolder, "127.0.0.1");
    EXPECT_EQ(Lookup("HQ01"), "127.0.0.1");
    EXPECT_EQ(Lookup("nobody"), "");
    // Endpoint 2 is down now: the next registration wraps to endpoint 0.
    TRun run = Register();
    EXPECT_EQ(run.Code, 0) << run.Out;
    EXPECT_NE(run.Out.find("endpoint 0 (127.0.0.1) answered"), std::string::npos) << run.Out;
    EXPECT_NE(ReadFile(Ini).find("DnsIndex=0\r\n"), std::string::npos);
  }
}

TEST_F(RegisterTest, NoEndpointAnsweringLeavesTheFileAndFails) {
  const std::string before = ReadFile(Ini);
  TRun run = Register();
  EXPECT_EQ(run.Code, 3) << run.Out;
  EXPECT_NE(run.Out.find("no directory endpoint answered"), std::string::npos) << run.Out;
  EXPECT_EQ(ReadFile(Ini), before);
}
