#include "tests/common/TServedHq.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/common/ChildProcess.h"
#include "tests/common/TRawPeer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The server's own texts, UTF-8 as it prints them.
std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

}  // namespace

TServedHq::TServedHq(const std::string& program, const fs::path& folder, const std::vector<std::string>& options,
                     bool tlsOnly, const std::vector<std::string>& environment)
    : Folder(folder), Port(FreeLoopbackPort()) {
  // An empty settings file of its own: the defaults, whatever lies beside
  // the built program, and no registration.
  std::ofstream(folder / "hubsvc.ini", std::ios::app).close();
  std::vector<std::string> args = {program,     "serve",
                                   "--ini",     (folder / "hubsvc.ini").string(),
                                   "--db-type", "Access",
                                   "--db-name", (folder / "hq.db").string(),
                                   "--log-dir", (folder / "log").string(),
                                   "--bind",    "127.0.0.1"};
  const std::vector<std::string> ports =
      tlsOnly ? std::vector<std::string>{"--port", "0", "--tls-port", std::to_string(Port)}
              : std::vector<std::string>{"--port", std::to_string(Port)};
  args.insert(args.end(), ports.begin(), ports.end());
  args.insert(args.end(), options.begin(), options.end());
  Pid = Spawn(args, "/dev/null", folder / "server.out", folder / "server.err", environment);
}

TServedHq::~TServedHq() {
  if (Pid <= 0) return;
  StopChild(Pid);
  EXPECT_EQ(WaitFor(Pid, 30s), 0);
  EXPECT_NE(Log().find(U8(u8"服务释放成功...")), std::string::npos) << Log();
}

bool TServedHq::WaitUntilReady() {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (HasEnded(Pid)) {
      WaitFor(Pid, 1s);
      Pid = -1;
      return false;
    }
    if (Log().find(U8(u8"数据服务启动成功")) != std::string::npos && AcceptsConnections(Port)) return true;
    if (Log().find(U8(u8"连接数据失败")) != std::string::npos) return false;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

void TServedHq::Kill() {
  if (Pid <= 0) return;
  KillChild(Pid);
  Pid = -1;
}

std::string TServedHq::Log() const { return ReadFile(Folder / "server.out") + ReadFile(Folder / "server.err"); }
