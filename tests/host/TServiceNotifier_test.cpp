#include "host/TServiceNotifier.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/common/TTempDir.h"

namespace {

// A datagram socket standing where systemd's notification socket would be.
class ServiceNotifier : public testing::Test {
 protected:
  void SetUp() override {
    const std::string path = (Folder.Path() / "notify").string();
    Socket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(Socket, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(bind(Socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("NOTIFY_SOCKET");
    close(Socket);
  }

  std::string Receive() {
    pollfd ready{Socket, POLLIN, 0};
    if (poll(&ready, 1, 30000) != 1) return "(nothing within 30 s)";
    char buffer[4096];
    const ssize_t count = recv(Socket, buffer, sizeof buffer, 0);
    return count < 0 ? "(recv failed)" : std::string(buffer, static_cast<size_t>(count));
  }

  TTempDir Folder;
  int Socket = -1;
};

std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

}  // namespace

TEST_F(ServiceNotifier, ReadyStatusAndStoppingReachTheSocket) {
  TServiceNotifier notifier;
  notifier.Ready();
  EXPECT_EQ(Receive(), "READY=1");
  notifier.Status("远程服务成功启动,端口:5482");  // GBK here, UTF-8 for systemd
  EXPECT_EQ(Receive(), Utf8(u8"STATUS=远程服务成功启动,端口:5482"));
  notifier.Status("连接数:3\nREADY=1\r\nMAINPID=1");
  EXPECT_EQ(Receive(), Utf8(u8"STATUS=连接数:3 READY=1  MAINPID=1"));
  notifier.Stopping();
  EXPECT_EQ(Receive(), "STOPPING=1");
}

TEST_F(ServiceNotifier, OutsideSystemdNothingIsSent) {
  unsetenv("NOTIFY_SOCKET");
  TServiceNotifier notifier;
  notifier.Ready();
  notifier.Status("running");
  setenv("NOTIFY_SOCKET", (Folder.Path() / "notify").c_str(), 1);
  notifier.Stopping();
  EXPECT_EQ(Receive(), "STOPPING=1");
}
