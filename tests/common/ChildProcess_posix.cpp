/*
 * Launches test children with posix_spawn and reaps them with waitpid. Spawn puts the three
 * standard streams on files and builds an environment whose extra entries come first and shadow
 * inherited ones of the same name. Only the pid is kept, so WaitFor or KillChild reaps each child
 * once, while StopChild and HasEnded leave it unreaped.
 */
#include "tests/common/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

pid_t Spawn(const std::vector<std::string>& args, const std::filesystem::path& input,
            const std::filesystem::path& output, const std::filesystem::path& errors,
            const std::vector<std::string>& extraEnvironment) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These opens run in the child before the program starts, onto descriptors 0, 1 and 2; output
  // files are created or emptied, readable and writable by the owner only.
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  // posix_spawn takes non-const pointers; the strings in args outlive the call.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // The test's own variables replace the runner's of the same name: a
  // program reads the first entry of a name, and a runner's XDG_* or
  // SUDO_USER must never send a test's install into the machine's folders.
  std::vector<char*> envp;
  for (const std::string& entry : extraEnvironment) envp.push_back(const_cast<char*>(entry.c_str()));
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view inherited(*entry);
    const auto sameName = [&](const std::string& extra) {
      const size_t equals = extra.find('=');
      // Names are compared case-sensitively up to the first '='; an extra entry without one counts
      // whole as its name.
      return inherited.substr(0, inherited.find('=')) == std::string_view(extra).substr(0, equals);
    };
    if (std::none_of(extraEnvironment.begin(), extraEnvironment.end(), sameName)) envp.push_back(*entry);
  }
  envp.push_back(nullptr);
  pid_t pid = -1;
  // argv[0] is the program's path as given; posix_spawn does no PATH search.
  const int result = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

int WaitFor(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // Polls every 5 ms; waitpid with WNOHANG answers 0 while the child runs.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Reaped after the kill so that no zombie is left.
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "process " << pid << " did not end within " << limit.count() << " s";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFSIGNALED(status)) {
    ADD_FAILURE() << "process " << pid << " died of signal " << WTERMSIG(status);
    // For example, a child ended by SIGKILL (9) answers 137.
    return 128 + WTERMSIG(status);
  }
  return WEXITSTATUS(status);
}

// Nothing is reaped here; WaitFor must follow.
void StopChild(pid_t pid) { kill(pid, SIGTERM); }

void KillChild(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
}

bool HasEnded(pid_t pid) {
  // info starts zeroed because waitid with WNOHANG returns 0 and leaves si_pid at 0 while the
  // child still runs; the pid check tells that case apart.
  siginfo_t info{};
  // WNOWAIT leaves the ended child to be collected.
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}
