#include "host/TSingleInstance.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "tests/common/ChildProcess.h"
#include "tests/common/TTempDir.h"

namespace {

const char kTitle[] = "收银软件服务程序V3.6";

enum class TOwnerSignals {
  // Handles SIGUSR1 as the console's loop does (blocked, read when it comes).
  Handled,
  // Has no handling yet, as in the moments before the console exists.
  NotYetHandled,
};

// A first instance in a process of its own. It reports on Ready once it holds
// the lock; its exit code says what it saw: 0 a request to show the console
// (Handled) or the word to end (NotYetHandled), 2 lock refused, 3 no request.
class TOwnerProcess {
 public:
  explicit TOwnerProcess(TOwnerSignals signals) {
    if (pipe(Ready) != 0 || pipe(Quit) != 0) throw std::runtime_error("pipe");
    Pid = fork();
    if (Pid == 0) _exit(RunOwner(signals));
    close(Ready[1]);
    close(Quit[0]);
  }
  ~TOwnerProcess() {
    close(Ready[0]);
    close(Quit[1]);
    if (Pid > 0 && waitpid(Pid, nullptr, WNOHANG) == 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
  }

  bool WaitUntilHolding() {
    pollfd ready{Ready[0], POLLIN, 0};
    char byte = 0;
    return poll(&ready, 1, 60000) == 1 && read(Ready[0], &byte, 1) == 1;
  }
  void TellToEnd() { [[maybe_unused]] const ssize_t written = write(Quit[1], "q", 1); }
  // The exit code, 128 + the signal when a signal ended it.
  int Wait() {
    const int code = WaitFor(Pid, std::chrono::seconds(60));
    Pid = -1;
    return code;
  }
  pid_t Id() const { return Pid; }

 private:
  int RunOwner(TOwnerSignals signals) {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    if (signals == TOwnerSignals::Handled) sigprocmask(SIG_BLOCK, &usr1, nullptr);
    TSingleInstance instance(kTitle);
    if (!instance.Acquire()) return 2;
    if (write(Ready[1], "r", 1) != 1) return 4;
    if (signals == TOwnerSignals::Handled) {
      const timespec limit{60, 0};
      return sigtimedwait(&usr1, nullptr, &limit) == SIGUSR1 ? 0 : 3;
    }
    char byte = 0;
    return read(Quit[0], &byte, 1) == 1 ? 0 : 4;
  }

  int Ready[2] = {-1, -1};
  int Quit[2] = {-1, -1};
  pid_t Pid = -1;
};

class SingleInstance : public testing::Test {
 protected:
  void SetUp() override { setenv("XDG_RUNTIME_DIR", Folder.Path().c_str(), 1); }
  void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }

  TTempDir Folder;
};

}  // namespace

TEST_F(SingleInstance, SecondStartEndsAndAsksTheFirstToShowItsConsole) {
  TOwnerProcess first(TOwnerSignals::Handled);
  ASSERT_TRUE(first.WaitUntilHolding());
  const std::filesystem::path lock = Folder.Path() / reinterpret_cast<const char*>(u8"收银软件服务程序V3.6.lock");
  EXPECT_EQ(ReadFile(lock), std::to_string(first.Id()) + "\n");

  TSingleInstance second(kTitle);
  EXPECT_EQ(second.LockPath(), lock);
  EXPECT_FALSE(second.Acquire());
  EXPECT_EQ(first.Wait(), 0) << "the first instance got no SIGUSR1";

  // The lock went with its owner; the file it left behind holds nobody.
  TSingleInstance third(kTitle);
  EXPECT_TRUE(third.Acquire());
  EXPECT_EQ(ReadFile(lock), std::to_string(getpid()) + "\n");
}

TEST_F(SingleInstance, RequestBeforeTheConsoleExistsDoesNotEndTheFirst) {
  TOwnerProcess first(TOwnerSignals::NotYetHandled);
  ASSERT_TRUE(first.WaitUntilHolding());
  TSingleInstance second(kTitle);
  EXPECT_FALSE(second.Acquire());
  first.TellToEnd();
  EXPECT_EQ(first.Wait(), 0);
}
