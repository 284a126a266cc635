// Whether Qt could reach the display the session names, asked of a real X
// server (Xvfb), of display numbers and a loopback port that no X server
// answers, and of Wayland sockets that are and are not there.
#include "host/DisplayReachable.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "tests/common/TScopedVariable.h"
#include "tests/common/TTempDir.h"
#include "tests/common/TXvfb.h"

namespace {

// A listening socket on 127.0.0.1 at an X server's port (6000 + N) that
// takes one connection and closes it unanswered, as a forwarded display
// whose far end is gone does.
class TMuteXPort {
 public:
  TMuteXPort() {
    Handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    for (int number = 50; number < 500; ++number) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(6000 + number));
      if (bind(Handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(Handle, 4) == 0) {
        Display = "127.0.0.1:" + std::to_string(number);
        break;
      }
    }
    Closer = std::thread([this] {
      pollfd ready{Handle, POLLIN, 0};
      if (poll(&ready, 1, 30000) == 1) close(accept(Handle, nullptr, nullptr));
    });
  }
  ~TMuteXPort() {
    shutdown(Handle, SHUT_RDWR);
    Closer.join();
    close(Handle);
  }
  TMuteXPort(const TMuteXPort&) = delete;
  TMuteXPort& operator=(const TMuteXPort&) = delete;

  std::string Display;

 private:
  int Handle = -1;
  std::thread Closer;
};

// A Unix socket that takes connections, where a compositor's would be.
class TListeningSocket {
 public:
  explicit TListeningSocket(const std::string& path) {
    Handle = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bind(Handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(Handle, 4);
  }
  ~TListeningSocket() { close(Handle); }
  TListeningSocket(const TListeningSocket&) = delete;
  TListeningSocket& operator=(const TListeningSocket&) = delete;

 private:
  int Handle = -1;
};

}  // namespace

TEST(DisplayReachable, AnswersWhetherOneOfThePlatformsQtTriesCanConnect) {
  TTempDir folder;
  TXvfb server(folder.Path());
  ASSERT_FALSE(server.Display.empty()) << server.Errors();
  const std::string gone = FreeDisplay();
  TMuteXPort mute;
  ASSERT_FALSE(mute.Display.empty());
  TListeningSocket compositor((folder.Path() / "wayland-test").string());

  using TValue = std::optional<std::string>;
  const struct {
    const char* name;
    TValue platform, display, wayland;
    bool reachable;
    std::string tried;
  } cases[] = {
      {"a running X server", {}, server.Display, {}, true, ""},
      {"a display no server holds", {}, gone, {}, false, "DISPLAY=" + gone},
      {"a port that answers no X", {}, mute.Display, {}, false, "DISPLAY=" + mute.Display},
      {"a compositor's socket", {}, {}, "wayland-test", true, ""},
      {"no compositor, a running X server", {}, server.Display, "wayland-gone", true, ""},
      {"neither", {}, gone, "wayland-gone", false, "DISPLAY=" + gone + ", WAYLAND_DISPLAY=wayland-gone"},
      {"offscreen, which needs no server", "offscreen", gone, {}, true, ""},
      {"X named without a DISPLAY", "xcb", {}, {}, false, "DISPLAY unset"},
      {"a list with options, the second reachable", "wayland:option;xcb", server.Display, "wayland-gone", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TScopedVariable platform("QT_QPA_PLATFORM", c.platform);
    TScopedVariable display("DISPLAY", c.display);
    TScopedVariable wayland("WAYLAND_DISPLAY", c.wayland);
    TScopedVariable runtime("XDG_RUNTIME_DIR", folder.Path().string());
    std::string tried = "left over";
    EXPECT_EQ(DisplayReachable(tried), c.reachable);
    EXPECT_EQ(tried, c.tried);
  }
}
