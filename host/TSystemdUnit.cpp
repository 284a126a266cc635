#include "host/TSystemdUnit.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "host/THubsvcSettings.h"
#include "host/TUndoList.h"
#include "platform/GbkText.h"
#include "platform/ProgramFolders.h"
#include "platform/ReplaceFileInFolder.h"
#include "platform/TDescriptor.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char kDefaultUnitFolder[] = "/etc/systemd/system";
const char kDefaultSystemctl[] = "systemctl";
const char kDefaultServiceAccount[] = "hubsvc";
const char kDefaultUseradd[] = "useradd";
const char kDefaultUserdel[] = "userdel";
// The service account's folders: the account works in them, its group may
// look, nobody else may.
constexpr mode_t kFolderMode = 0750;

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

// ReadWritePaths= and Environment= split on blanks and expand % specifiers
// but no $ variables. A line break cannot be named there at all: Install
// refuses such paths, and it is escaped here only so that no text of ours
// can ever gain a line.
std::string QuotedForSetting(const std::string& value) {
  std::string quoted = "\"";
  for (char c : value) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '%': quoted += "%%"; break;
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

// The folders and the file the service writes, as the program finds them
// when it runs: absolute and free of links, so that the sandbox opens
// exactly these.
struct TServicePaths {
  fs::path DataFolder;
  fs::path LogFolder;
  fs::path SettingsFile;
};

fs::path Resolved(const fs::path& path) {
  std::error_code ignored;
  const fs::path resolved = fs::weakly_canonical(path, ignored);
  return resolved.has_filename() ? resolved : resolved.parent_path();
}

TServicePaths PathsOf(const fs::path& program) {
  const std::string folder = program.parent_path().string() + "/";
  return {Resolved(DataFolderOf(folder)), Resolved(LogFolderOf(folder)),
          Resolved(GbkToUtf8(THubsvcSettings::SettingsPathOf(program.string())))};
}

// Whether path is folder or lies in it, by whole names.
bool IsInside(const fs::path& path, const fs::path& folder) {
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

// Whether path lies in the users' homes, which ProtectHome= covers.
bool InHomes(const fs::path& path) {
  return IsInside(path, "/home") || IsInside(path, "/root") || IsInside(path, "/run/user");
}

// The names useradd takes everywhere: they need no quoting in a unit.
bool IsAccountName(const std::string& name) {
  if (name.empty() || name.size() > 32 || !(std::islower(static_cast<unsigned char>(name[0])) || name[0] == '_'))
    return false;
  return name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_-") == std::string::npos;
}

std::optional<TFileOwner> FindAccount(const std::string& name) {
  const passwd* entry = getpwnam(name.c_str());
  if (entry == nullptr) return std::nullopt;
  return TFileOwner{entry->pw_uid, entry->pw_gid};
}

// Runs program with the arguments; answers "" when it exits 0, else what
// went wrong (its last line of output, or how it ended).
std::string Run(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> command{program};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::string commandLine;
  for (const std::string& argument : command) commandLine += (commandLine.empty() ? "" : " ") + argument;

  // What the program says ("Created symlink ...") is kept from the terminal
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
  if (spawnError != 0) return program + ": " + ErrorText(spawnError);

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

// The account's ids, made first when it is missing: a system account with
// a group of its own, no home and no login. Only root must find it in the
// end; any other process can give it nothing anyway, and the answer is then
// empty. An account made here is deleted again (userdel also deletes its
// group) when the install fails later.
std::string PrepareAccount(const std::string& useradd, const std::string& userdel, const std::string& name,
                           std::optional<TFileOwner>& account, TUndoList& undo) {
  account = FindAccount(name);
  if (account) return "";
  const std::string failure = Run(useradd, {"--system", "--user-group", "--no-create-home", "--home-dir",
                                            "/nonexistent", "--shell", "/usr/sbin/nologin", "--comment",
                                            kServiceName, name});
  if (!failure.empty()) return failure;
  undo.Add([userdel, name] { Run(userdel, {name}); });
  account = FindAccount(name);
  if (!account && geteuid() == 0) return useradd + " did not make the account " + name;
  return "";
}

// Puts back the owner and mode that before describes, when the name still
// leads to that same file; links are not followed.
void RestoreStatus(const fs::path& path, const struct stat& before) {
  const TDescriptor file(open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat now {};
  if (file.Get() < 0 || fstat(file.Get(), &now) != 0 || now.st_dev != before.st_dev || now.st_ino != before.st_ino) {
    return;
  }
  fchownat(file.Get(), "", before.st_uid, before.st_gid, AT_EMPTY_PATH);
  // A descriptor opened with O_PATH takes no fchmod; its /proc name does.
  if (!S_ISLNK(now.st_mode)) chmod(("/proc/self/fd/" + std::to_string(file.Get())).c_str(), before.st_mode & 07777);
}

// Records the owner and mode of the open file, for a failed install to put
// back under its name.
void RememberStatus(TUndoList& undo, const fs::path& path, const struct stat& before) {
  undo.Add([path, before] { RestoreStatus(path, before); });
}

// Gives the plain files directly in the folder (the databases, the daily
// logs that an earlier run as root made) to the account. Opened without
// following links and given only with a single link, so that nothing the
// account may have put there hands it another file of the system.
bool HandOverFiles(int folder, const fs::path& folderPath, const TFileOwner& account, TUndoList& undo) {
  const int listed = dup(folder);
  DIR* listing = listed < 0 ? nullptr : fdopendir(listed);
  if (listing == nullptr) {
    if (listed >= 0) close(listed);
    return false;
  }
  bool handedOver = true;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const TDescriptor file(openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (file.Get() < 0 || fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) continue;
    RememberStatus(undo, folderPath / name, info);
    if (fchownat(file.Get(), "", account.Uid, account.Gid, AT_EMPTY_PATH) != 0) handedOver = false;
  }
  closedir(listing);
  return handedOver;
}

// Makes the folder when it is missing, with kFolderMode or tighter (the
// missing folders above it as mkdir -p would), and as root gives it and its
// files to the account. Each folder made is removed again, and each owner
// and mode changed put back, when the install fails later.
std::string PrepareFolder(const fs::path& folder, const std::optional<TFileOwner>& account, TUndoList& undo) {
  std::vector<fs::path> missing;
  std::error_code ignored;
  for (fs::path way = folder; !way.empty() && !fs::exists(fs::symlink_status(way, ignored)); way = way.parent_path()) {
    missing.push_back(way);
    if (way == way.root_path()) break;
  }
  for (auto made = missing.rbegin(); made != missing.rend(); ++made) {
    const mode_t mode = *made == folder ? kFolderMode : 0777;
    if (mkdir(made->c_str(), mode) == 0) {
      undo.Add([path = *made] { rmdir(path.c_str()); });
    } else if (errno != EEXIST) {  // one made meanwhile by another is not ours to remove
      return made->string() + ": " + ErrorText(errno);
    }
  }
  const TDescriptor opened(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (opened.Get() < 0 || fstat(opened.Get(), &info) != 0) return folder.string() + ": " + ErrorText(errno);
  RememberStatus(undo, folder, info);
  const bool prepared = (!account || fchown(opened.Get(), account->Uid, account->Gid) == 0) &&
                        fchmod(opened.Get(), (info.st_mode & kFolderMode) | S_IRWXU) == 0 &&
                        (!account || HandOverFiles(opened.Get(), folder, *account, undo));
  return prepared ? "" : folder.string() + ": " + ErrorText(errno);
}

// Writes the defaults, as the first start would, when the file is missing
// (the service may not make files beside the program); then the file is
// the account's alone. A read-only file stays read-only. A file written
// here is removed again, and the owner and mode of one found put back, when
// the install fails later.
std::string PrepareSettingsFile(const fs::path& file, const std::optional<TFileOwner>& account, TUndoList& undo) {
  struct stat info {};
  if (lstat(file.c_str(), &info) != 0) {
    try {
      THubsvcSettings().SaveSettings(Utf8ToGbk(file.string()));
    } catch (const std::runtime_error& error) {
      return GbkToUtf8(error.what());
    }
    undo.Add([file] { unlink(file.c_str()); });
  }
  const TDescriptor opened(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (opened.Get() < 0 || fstat(opened.Get(), &info) != 0) return file.string() + ": " + ErrorText(errno);
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1) return file.string() + ": not a plain file with one name";
  RememberStatus(undo, file, info);
  const mode_t mode = (info.st_mode & 0222) != 0 ? kSettingsFileMode : kSettingsFileMode & ~0222;
  if ((account && fchown(opened.Get(), account->Uid, account->Gid) != 0) || fchmod(opened.Get(), mode) != 0) {
    return file.string() + ": " + ErrorText(errno);
  }
  return "";
}

// Whether the account may pass (or run) what the status describes, by the
// owner, group and other bits; root passes everything.
bool MayPass(const struct stat& info, uid_t uid, gid_t gid) {
  if (uid == 0) return true;
  if (info.st_uid == uid) return (info.st_mode & S_IXUSR) != 0;
  if (info.st_gid == gid) return (info.st_mode & S_IXGRP) != 0;
  return (info.st_mode & S_IXOTH) != 0;
}

fs::path ThisProgram() {
  std::error_code error;
  return fs::read_symlink("/proc/self/exe", error);
}

}  // namespace

TSystemdUnit::TSystemdUnit() : TSystemdUnit(ThisProgram()) {}

TSystemdUnit::TSystemdUnit(std::filesystem::path program)
    : Program(std::move(program)),
      UnitFolder(EnvironmentOr("HUBSVC_SYSTEMD_UNIT_DIR", kDefaultUnitFolder)),
      UnitFile(UnitFolder / kUnitName),
      SystemctlProgram(EnvironmentOr("HUBSVC_SYSTEMCTL", kDefaultSystemctl)),
      Account(EnvironmentOr("HUBSVC_SERVICE_USER", kDefaultServiceAccount)),
      UseraddProgram(EnvironmentOr("HUBSVC_USERADD", kDefaultUseradd)),
      UserdelProgram(EnvironmentOr("HUBSVC_USERDEL", kDefaultUserdel)) {}

std::string TSystemdUnit::Text(const std::filesystem::path& program) {
  const TServicePaths paths = PathsOf(program);
  const bool inHomes = InHomes(program) || InHomes(paths.DataFolder) || InHomes(paths.LogFolder);
  // Type=notify: systemd counts the service as started once it says READY=1,
  // that is once the listener is open.
  //
  // The sandbox leaves the service what it uses: TCP on any address (the
  // branches come from anywhere, the database may be on another machine),
  // unix sockets (sd_notify, journald, a local PostgreSQL under /run), its
  // own folders and file to write, the rest of the system to read. Port 5482
  // needs no capability. The program in a home folder must stay reachable:
  // homes are then read-only rather than hidden.
  return "[Unit]\n"
         "Description=" + GbkToUtf8(kServiceDescription) + "\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "ExecStart=" + QuotedForExecStart(program.string()) + "\n"
         "Restart=on-failure\n"
         "SyslogIdentifier=" + std::string(kServiceName) + "\n"
         "User=" + EnvironmentOr("HUBSVC_SERVICE_USER", kDefaultServiceAccount) + "\n"
         "Environment=" + QuotedForSetting("HUBSVC_DATA_DIR=" + paths.DataFolder.string()) + "\n"
         "UMask=0077\n"
         "ProtectSystem=strict\n"
         "ReadWritePaths=" + QuotedForSetting(paths.DataFolder.string()) + " " +
         QuotedForSetting(paths.LogFolder.string()) + " " + QuotedForSetting(paths.SettingsFile.string()) + "\n"
         "ProtectHome=" + (inHomes ? "read-only" : "yes") + "\n"
         "PrivateTmp=yes\n"
         "PrivateDevices=yes\n"
         "PrivateMounts=yes\n"
         "PrivateUsers=yes\n"
         "NoNewPrivileges=yes\n"
         "CapabilityBoundingSet=\n"
         "AmbientCapabilities=\n"
         "ProtectKernelTunables=yes\n"
         "ProtectKernelModules=yes\n"
         "ProtectKernelLogs=yes\n"
         "ProtectControlGroups=yes\n"
         "ProtectClock=yes\n"
         "ProtectHostname=yes\n"
         "ProtectProc=invisible\n"
         "ProcSubset=pid\n"
         "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n"
         "RestrictNamespaces=yes\n"
         "RestrictRealtime=yes\n"
         "RestrictSUIDSGID=yes\n"
         "LockPersonality=yes\n"
         "MemoryDenyWriteExecute=yes\n"
         "RemoveIPC=yes\n"
         "SystemCallArchitectures=native\n"
         "SystemCallFilter=@system-service\n"
         "SystemCallFilter=~@privileged @resources\n"
         "SystemCallErrorNumber=EPERM\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

std::filesystem::path TSystemdUnit::PathClosedTo(const std::filesystem::path& program, uid_t uid, gid_t gid) {
  fs::path way;
  for (const fs::path& part : program) {
    way /= part;
    struct stat info {};
    if (stat(way.c_str(), &info) != 0 || !MayPass(info, uid, gid)) return way;
  }
  return {};
}

bool TSystemdUnit::IsRegistered() const {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(UnitFile, error));
}

bool TSystemdUnit::CanManage() const { return ManageFailure().empty(); }

std::string TSystemdUnit::ManageFailure() const {
  if (access(UnitFolder.c_str(), W_OK) != 0) return ErrorText(errno);
  // Answers only while a service manager runs (not in a container without
  // one, not where systemctl is missing).
  return Systemctl({"show-environment"});
}

std::string TSystemdUnit::Install() const {
  if (Program.empty()) return "the program's own path cannot be read from /proc/self/exe";
  if (IsRegistered()) return "The specified service already exists";
  const TServicePaths paths = PathsOf(Program);
  for (const fs::path& path : {Program, paths.DataFolder, paths.LogFolder, paths.SettingsFile}) {
    if (path.string().find('\n') != std::string::npos) {
      return path.string() + ": a unit file cannot name a path with a line break";
    }
  }
  // The account must never own the program that root runs.
  if (IsInside(Program, paths.DataFolder)) {
    return paths.DataFolder.string() + ": the data folder must not hold the program";
  }
  if (!IsAccountName(Account)) return "\"" + Account + "\" is not an account name";
  // What the registration needs is asked for before anything is changed:
  // without a service manager the account, folders and owners would be
  // made for nothing.
  std::string failure = ManageFailure();
  if (!failure.empty()) return failure;

  // Whatever fails from here on takes back what was made before it.
  TUndoList undo;
  std::optional<TFileOwner> account;
  failure = PrepareAccount(UseraddProgram, UserdelProgram, Account, account, undo);
  // Only root can give files away; elsewhere the folders are made as ours.
  const std::optional<TFileOwner> owner = geteuid() == 0 ? account : std::nullopt;
  if (failure.empty()) failure = PrepareFolder(paths.DataFolder, owner, undo);
  if (failure.empty()) failure = PrepareFolder(paths.LogFolder, owner, undo);
  if (failure.empty()) failure = PrepareSettingsFile(paths.SettingsFile, owner, undo);
  if (!failure.empty()) return failure;
  if (account) {
    const fs::path closed = PathClosedTo(Program, account->Uid, account->Gid);
    if (!closed.empty()) {
      std::fprintf(stderr,
                   "Warning: the service account %s cannot reach %s (no permission on %s); install the program "
                   "where %s can reach it, for example under /opt\n",
                   Account.c_str(), Program.c_str(), closed.c_str(), Account.c_str());
    }
  }

  const int fd = open(UnitFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    return errno == EEXIST ? "The specified service already exists" : ErrorText(errno);
  }
  bool written = WriteAll(fd, Text(Program));
  int writeError = written ? 0 : errno;
  if (close(fd) != 0 && written) {
    written = false;
    writeError = errno;
  }
  if (!written) {
    unlink(UnitFile.c_str());
    return ErrorText(writeError);
  }
  failure = Systemctl({"daemon-reload"});
  if (failure.empty()) failure = Systemctl({"enable", kUnitName});
  if (!failure.empty()) {
    // Half a registration would be taken for a whole one by the next start.
    unlink(UnitFile.c_str());
    Systemctl({"daemon-reload"});
    return failure;
  }
  undo.Keep();
  return "";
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
  return Run(SystemctlProgram, arguments);
}
