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

std::filesystem::path RuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') return runtime;
  if (geteuid() == 0) return "/run";
  const std::filesystem::path folder = "/tmp/hubsvc-" + std::to_string(geteuid());
  mkdir(folder.c_str(), 0700);
  return IsPrivateFolder(folder) ? folder : std::filesystem::path();
}

// The owner's process id as the lock file holds it, 0 when not (yet) written.
pid_t ReadOwner(int lockFd) {
  char text[32] = {};
  const ssize_t count = pread(lockFd, text, sizeof text - 1, 0);
  if (count <= 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  return end != text && *end == '\n' ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

struct TSingleInstance::THold {
  std::filesystem::path LockFile;
  int LockFd = -1;
};

TSingleInstance::TSingleInstance(const std::string& title) : Hold(std::make_unique<THold>()) {
  const std::filesystem::path folder = RuntimeFolder();
  if (!folder.empty()) Hold->LockFile = folder / (GbkToUtf8(title) + ".lock");
}

TSingleInstance::~TSingleInstance() {
  // The file stays: removing it would let a third start lock a new file
  // while a second still waits on the old one.
  if (Hold->LockFd >= 0) close(Hold->LockFd);
}

const std::filesystem::path& TSingleInstance::LockPath() const { return Hold->LockFile; }

bool TSingleInstance::Acquire() {
  if (Hold->LockFile.empty()) return true;
  int& lockFd = Hold->LockFd;
  lockFd = open(Hold->LockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lockFd < 0) return true;
  if (flock(lockFd, LOCK_EX | LOCK_NB) == 0) {
    // Until the console handles SIGUSR1 itself, a second start's request must
    // not end this process (the default action of SIGUSR1).
    struct sigaction current {};
    if (sigaction(SIGUSR1, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) signal(SIGUSR1, SIG_IGN);
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(lockFd, 0) == 0) {
      [[maybe_unused]] const ssize_t written = pwrite(lockFd, pid.data(), pid.size(), 0);
    }
    return true;
  }
  const bool heldByOther = errno == EWOULDBLOCK;
  pid_t owner = 0;
  const auto deadline = std::chrono::steady_clock::now() + kOwnerWait;
  while (heldByOther && (owner = ReadOwner(lockFd)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(lockFd);
  lockFd = -1;
  if (!heldByOther) return true;
  if (owner > 1 && owner != getpid()) kill(owner, SIGUSR1);
  return false;
}
