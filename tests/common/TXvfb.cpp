#include "tests/common/TXvfb.h"

#include <signal.h>

#include <chrono>
#include <thread>

#include "tests/common/ChildProcess.h"

TXvfb::TXvfb(const std::filesystem::path& folder) : Folder(folder) {
  // -displayfd: the server writes the number it took once it listens.
  Pid = Spawn({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"}, "/dev/null",
              Folder / "xvfb.display", Folder / "xvfb.err");
  for (int i = 0; i < 600 && Display.empty(); ++i) {
    const std::string number = ReadFile(Folder / "xvfb.display");
    if (!number.empty() && number.back() == '\n') {
      Display = ":" + number.substr(0, number.size() - 1);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

TXvfb::~TXvfb() {
  kill(Pid, SIGTERM);
  WaitFor(Pid, std::chrono::seconds(30));
}

std::string TXvfb::Errors() const { return ReadFile(Folder / "xvfb.err"); }

std::string FreeDisplay(int first) {
  int number = first;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
  return ":" + std::to_string(number);
}
