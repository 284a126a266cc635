// The headless console stopped from outside through RequestConsoleStop, as
// the service manager's stop does: from another thread while it runs, and
// before it runs (the request waits for it). A real console on settings
// that keep the service switched off and the directory unasked.
#include "host/ConsoleMode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/common/TTempDir.h"

TEST(ConsoleMode, RequestConsoleStopDrainsAndClosesTheConsole) {
  // As the program's entry does before it starts threads.
  BlockConsoleSignals();
  const struct {
    const char* name;
    bool beforeStart;
  } cases[] = {{"while it runs", false}, {"before it runs", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir folder;
    std::ofstream(folder.Path() / "hubsvc.ini", std::ios::binary) << "[SysSet]\r\nRmEnable=N\r\nAutoDNS=N\r\n";
    TConsoleOptions options;
    options.SettingsPath = (folder.Path() / "hubsvc.ini").string();
    options.LogDir = (folder.Path() / "log").string() + "/";
    std::atomic<int> stops = 0;
    options.OnStopping = [&stops] { ++stops; };
    std::thread requester;
    if (c.beforeStart) {
      RequestConsoleStop();
    } else {
      options.OnStartState = [&requester](const std::string&) {
        if (!requester.joinable()) requester = std::thread(RequestConsoleStop);
      };
    }
    EXPECT_EQ(RunConsole(options), 0);
    if (requester.joinable()) requester.join();
    EXPECT_EQ(stops, 1);
  }
}
