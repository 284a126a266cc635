// Application mode's single-instance rule: a second start of the program
// finds the first by the application title, asks it to show its console and
// ends. On POSIX systems (TSingleInstance_posix.cpp) a lock file named after
// the title in the runtime folder, held with flock for the life of this
// object and holding the owner's process id, which a second start sends
// SIGUSR1. On Windows (TSingleInstance_win32.cpp) a mutex named after the
// title in the session's namespace, held for the life of this object, and
// an event beside it that a second start sets and the first waits on.
// Main thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

class TSingleInstance {
 public:
  // title is GBK.
  explicit TSingleInstance(const std::string& title);
  ~TSingleInstance();
  TSingleInstance(const TSingleInstance&) = delete;
  TSingleInstance& operator=(const TSingleInstance&) = delete;

  // Takes the title and answers true. Answers false when a running instance
  // holds it, after asking that instance to show its console. A hold that
  // cannot be made at all does not stop the start: true.
  bool Acquire();

  // POSIX systems: the lock file, "<title>.lock" (UTF-8 name) in the
  // runtime folder: $XDG_RUNTIME_DIR (the user's session, as the title is
  // looked for on the user's desktop); else /run for root; else a private
  // folder /tmp/hubsvc-<uid>, made 0700 and refused when someone else owns
  // it (then empty, and nothing is held).
  const std::filesystem::path& LockPath() const;

 private:
  // What the system holds for the title; each system's half defines it.
  struct THold;
  std::unique_ptr<THold> Hold;
};
