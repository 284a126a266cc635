#include <cstdio>

#include "host/ConsoleMode.h"
#include "host/WindowMode.h"

int RunConsoleHere(const TConsoleOptions& options) {
  static bool told = false;
  if (!told) {
    std::fputs("hubsvc: the windows are not built on Windows yet; running without windows\n", stderr);
    // Windows' C library buffers standard error in a file or a pipe.
    std::fflush(stderr);
    told = true;
  }
  return RunConsole(options);
}
