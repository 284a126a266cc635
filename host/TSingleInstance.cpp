#include "host/TSingleInstance.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/GbkText.h"

namespace {

// The owner writes its id right after taking the lock; a second start that
// comes in between waits this long for it.
constexpr auto kOwnerWait = std::chrono::seconds(2);

// A folder in /tmp is shared with every user: use it only when it is ours
// alone, so nobody can plant the lock file or a link in its place.
bool IsPrivateFolder(const std::filesystem::path& folder) {
  struct stat info {};
  return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

TSingleInstance::TSingleInstance(const std::string& title)
    : LockFile(RuntimeFolder() / (GbkToUtf8(title) + ".lock")) {}

TSingleInstance::~TSingleInstance() {
  // The file stays: removing it would let a third start lock a new file
  // while a second still waits on the old one.
  if (LockFd >= 0) close(LockFd);
}

std::filesystem::path TSingleInstance::RuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') return runtime;
  if (geteuid() == 0) return "/run";
  const std::filesystem::path folder = "/tmp/hubsvc-" + std::to_string(geteuid());
  mkdir(folder.c_str(), 0700);
  return IsPrivateFolder(folder) ? folder : std::filesystem::path();
}

bool TSingleInstance::Acquire() {
  if (LockFile.parent_path().empty()) return true;
  LockFd = open(LockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (LockFd < 0) return true;
  if (flock(LockFd, LOCK_EX | LOCK_NB) == 0) {
    // Until the console handles SIGUSR1 itself, a second start's request must
    // not end this process (the default action of SIGUSR1).
    struct sigaction current {};
    if (sigaction(SIGUSR1, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) signal(SIGUSR1, SIG_IGN);
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(LockFd, 0) == 0) {
      [[maybe_unused]] const ssize_t written = pwrite(LockFd, pid.data(), pid.size(), 0);
    }
    return true;
  }
  const bool heldByOther = errno == EWOULDBLOCK;
  pid_t owner = 0;
  const auto deadline = std::chrono::steady_clock::now() + kOwnerWait;
  while (heldByOther && (owner = ReadOwner()) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(LockFd);
  LockFd = -1;
  if (!heldByOther) return true;
  if (owner > 1 && owner != getpid()) kill(owner, SIGUSR1);
  return false;
}

pid_t TSingleInstance::ReadOwner() const {
  char text[32] = {};
  const ssize_t count = pread(LockFd, text, sizeof text - 1, 0);
  if (count <= 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  return end != text && *end == '\n' ? static_cast<pid_t>(pid) : 0;
}
