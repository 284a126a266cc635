// An X server with no window manager (Xvfb) for one test, on a display
// number it picks itself among the free ones, taking local connections
// only. Ended with the test.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

class TXvfb {
 public:
  // folder keeps the server's output files.
  explicit TXvfb(const std::filesystem::path& folder);
  ~TXvfb();
  TXvfb(const TXvfb&) = delete;
  TXvfb& operator=(const TXvfb&) = delete;

  // ":N" once the server takes connections; empty when it did not start.
  std::string Display;
  // What the server said on standard error, for a failed start.
  std::string Errors() const;

 private:
  const std::filesystem::path Folder;
  pid_t Pid = -1;
};

// The first display number from first on that no X server holds (no
// socket in /tmp/.X11-unix), as ":N": a display nothing answers.
std::string FreeDisplay(int first = 99);
