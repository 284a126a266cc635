// Application mode's single-instance rule: a lock file named after the
// application title in the runtime folder, held with flock for the life of
// this object and holding the owner's process id. A second start asks the
// owner to show its console (SIGUSR1) and ends. Main thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

class TSingleInstance {
 public:
  // title is GBK; the lock file is "<title>.lock" (UTF-8 name) in
  // RuntimeFolder().
  explicit TSingleInstance(const std::string& title);
  ~TSingleInstance();
  TSingleInstance(const TSingleInstance&) = delete;
  TSingleInstance& operator=(const TSingleInstance&) = delete;

  // Takes the lock and answers true. Answers false when a running instance
  // holds it, after sending that instance SIGUSR1. A lock that cannot be
  // made at all (no folder, an unsafe folder) does not stop the start: true.
  bool Acquire();

  // $XDG_RUNTIME_DIR (the user's session, as the title is looked for on the
  // user's desktop); else /run for root; else a private folder
  // /tmp/hubsvc-<uid>, made 0700 and refused when someone else owns it.
  static std::filesystem::path RuntimeFolder();

  const std::filesystem::path& LockPath() const { return LockFile; }

 private:
  // The owner's process id as the lock file holds it, 0 when not (yet) written.
  pid_t ReadOwner() const;

  std::filesystem::path LockFile;
  int LockFd = -1;
};
