#include "service/TCenterServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "log/TIOer.h"
#include "net/ProtocolCodes.h"
#include "tests/common/TProtocolPeer.h"

namespace {

// A session server whose command loop fails on the first command, as a
// handler that lets an exception escape would.
class TFailingServer final : public TCenterServer {
 public:
  explicit TFailingServer(TIOer& log) : TCenterServer(0, &log) { Begin(true); }
  ~TFailingServer() override { Release(); }

 protected:
  bool Dispatch(TClientThread&, int32_t code) override {
    if (code == protocol::kCmdExecSql) throw std::runtime_error("the handler broke down");
    throw 42;  // not a standard exception
  }
};

bool WaitLogged(const TIOer& log, const std::string& text) {
  for (int i = 0; i < 300; ++i) {
    for (const auto& entry : log.LogViewSnapshot()) {
      if (entry.Text.find(text) != std::string::npos) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

TEST(CenterServerTest, AnEscapedExceptionIsLoggedWithItsPeerAndTheClientLeavesTheList) {
  TIOer log(true, "", true);
  TFailingServer server(log);
  ASSERT_TRUE(server.WaitUntilListening());
  struct {
    int32_t code;
    const char* logged;
  } cases[] = {
      {protocol::kCmdExecSql, "线程异常 原因:std::runtime_error>> the handler broke down"},
      {protocol::kCmdOpenSql, "线程异常 原因:"},
  };
  for (const auto& c : cases) {
    TProtocolPeer peer(server.ListeningPort());
    ASSERT_EQ(peer.Greet(), protocol::kAccepted);
    peer.SendInteger(c.code);
    // The line names the client by its address and port, as every line of
    // a session does.
    EXPECT_TRUE(WaitLogged(log, "用户(127.0.0.1:" + std::to_string(peer.LocalPort()) + ")" + c.logged)) << c.logged;
    for (int i = 0; i < 300 && !server.ClientList().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(server.ClientList().empty());
  }
}
