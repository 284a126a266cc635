#include "host/TSystemdUnit.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/GbkText.h"

extern char** environ;

namespace {

const char kDefaultUnitFolder[] = "/etc/systemd/system";
const char kDefaultSystemctl[] = "systemctl";
// One line of Chinese text that names the program; GBK like every text of ours.
const char kServiceDescription[] = "收银系统服务程序：为各门店提供总部后台远程数据服务";

std::string EnvironmentOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// ExecStart= splits on blanks, expands % specifiers and $ variables, and
// reads C escapes inside quotes: a program folder may hold any of them.
std::string QuotedForExecStart(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '%': quoted += "%%"; break;
      case '$': quoted += "$$"; break;
      default: quoted += c;
    }
  }
  return quoted + "\"";
}

std::string ErrorText(int error) { return std::strerror(error); }

std::string LastLine(const std::string& text) {
  const size_t end = text.find_last_not_of("\r\n");
  if (end == std::string::npos) return "";
  const size_t start = text.find_last_of('\n', end);
  const size_t begin = start == std::string::npos ? 0 : start + 1;
  return text.substr(begin, end + 1 - begin);
}

bool WriteAll(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = write(fd, text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    written += static_cast<size_t>(count);
  }
  return true;
}

}  // namespace

TSystemdUnit::TSystemdUnit()
    : UnitFolder(EnvironmentOr("HUBSVC_SYSTEMD_UNIT_DIR", kDefaultUnitFolder)),
      UnitFile(UnitFolder / kUnitName),
      SystemctlProgram(EnvironmentOr("HUBSVC_SYSTEMCTL", kDefaultSystemctl)) {}

std::string TSystemdUnit::Text(const std::filesystem::path& program) {
  // Type=notify: systemd counts the service as started once it says READY=1,
  // that is once the listener is open.
  return "[Unit]\n"
         "Description=" + GbkToUtf8(kServiceDescription) + "\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "ExecStart=" + QuotedForExecStart(program.string()) + "\n"
         "Restart=on-failure\n"
         "SyslogIdentifier=" + std::string(kServiceName) + "\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

bool TSystemdUnit::IsRegistered() const {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(UnitFile, error));
}

bool TSystemdUnit::CanManage() const {
  if (access(UnitFolder.c_str(), W_OK) != 0) return false;
  // Answers only while a service manager runs (not in a container without
  // one, not where systemctl is missing).
  return Systemctl({"show-environment"}).empty();
}

std::string TSystemdUnit::Install() const {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return error.message();
  const int fd = open(UnitFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    return errno == EEXIST ? "The specified service already exists" : ErrorText(errno);
  }
  bool written = WriteAll(fd, Text(program));
  int writeError = written ? 0 : errno;
  if (close(fd) != 0 && written) {
    written = false;
    writeError = errno;
  }
  if (!written) {
    unlink(UnitFile.c_str());
    return ErrorText(writeError);
  }
  std::string failure = Systemctl({"daemon-reload"});
  if (failure.empty()) failure = Systemctl({"enable", kUnitName});
  if (!failure.empty()) {
    // Half a registration would be taken for a whole one by the next start.
    unlink(UnitFile.c_str());
    Systemctl({"daemon-reload"});
  }
  return failure;
}

std::string TSystemdUnit::Uninstall() const {
  if (!IsRegistered()) return "The specified service does not exist as an installed service";
  for (const char* step : {"stop", "disable"}) {
    const std::string failure = Systemctl({step, kUnitName});
    if (!failure.empty()) return failure;
  }
  if (unlink(UnitFile.c_str()) != 0) return ErrorText(errno);
  return Systemctl({"daemon-reload"});
}

std::string TSystemdUnit::Systemctl(const std::vector<std::string>& arguments) const {
  std::vector<std::string> command{SystemctlProgram};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::string commandLine;
  for (const std::string& argument : command) commandLine += (commandLine.empty() ? "" : " ") + argument;

  // What systemctl says ("Created symlink ...") is kept from the terminal
  // and becomes the error text when it fails.
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) return ErrorText(errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_adddup2(&actions, output[1], 2);
  pid_t pid = -1;
  const int spawnError = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(output[1]);
  std::string said;
  char buffer[4096];
  for (ssize_t count; (count = read(output[0], buffer, sizeof buffer)) != 0;) {
    if (count > 0) {
      said.append(buffer, static_cast<size_t>(count));
    } else if (errno != EINTR) {
      break;
    }
  }
  close(output[0]);
  if (spawnError != 0) return SystemctlProgram + ": " + ErrorText(spawnError);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return commandLine + ": " + ErrorText(errno);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  const std::string lastLine = LastLine(said);
  if (!lastLine.empty()) return commandLine + ": " + lastLine;
  if (WIFSIGNALED(status)) return commandLine + " ended by signal " + std::to_string(WTERMSIG(status));
  return commandLine + " exited with code " + std::to_string(WEXITSTATUS(status));
}
