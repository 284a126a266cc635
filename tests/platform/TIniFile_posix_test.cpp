#include "platform/TIniFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/common/ChildProcess.h"
#include "tests/common/TTempDir.h"

namespace {

constexpr char kSection[] = "Settings";
constexpr char kKey[] = "Value";
// Long enough that a save is many pages to write.
constexpr size_t kValueLength = 64 * 1024;

// The value a saver writes: its letter kValueLength times, then the number
// of the save.
std::string SaverValue(char saver, int save) { return std::string(kValueLength, saver) + std::to_string(save); }

// The file as one save of one saver left it: its section, its key and a
// whole value.
bool IsWholeVersion(const std::string& text) {
  const std::string head = std::string("[") + kSection + "]\r\n" + kKey + "=";
  const std::string tail = "\r\n";
  if (text.size() <= head.size() + kValueLength + tail.size() || text.compare(0, head.size(), head) != 0 ||
      text.compare(text.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  const std::string value = text.substr(head.size(), text.size() - head.size() - tail.size());
  return value.find_first_not_of(value[0]) == kValueLength &&
         value.find_first_not_of("0123456789", kValueLength) == std::string::npos;
}

std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

}  // namespace

// Two programs save the same settings file at once, many times over: every
// save succeeds, the file always reads as one whole version and keeps its
// mode, and no temporary file is left beside it.
TEST(IniFile, SavesOfTwoProcessesAtOnceLeaveOneWholeVersion) {
  TTempDir folder;
  const std::string path = (folder.Path() / "settings.ini").string();
  TIniFile(path).WriteString(kSection, kKey, SaverValue('I', 0));
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  constexpr int kSaves = 100;
  std::vector<pid_t> savers;
  for (char saver : {'A', 'B'}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int code = 0;
      try {
        TIniFile ini(path);
        for (int save = 1; save <= kSaves; ++save) ini.WriteString(kSection, kKey, SaverValue(saver, save));
      } catch (const std::exception&) {
        code = 1;
      }
      _exit(code);
    }
    savers.push_back(pid);
  }
  int reads = 0;
  int torn = 0;
  std::vector<int> exitCodes;
  while (exitCodes.size() < savers.size()) {
    ++reads;
    if (!IsWholeVersion(ReadFile(path))) ++torn;
    for (pid_t& saver : savers) {
      int status = 0;
      if (saver <= 0 || waitpid(saver, &status, WNOHANG) != saver) continue;
      exitCodes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
      saver = 0;
    }
  }
  EXPECT_EQ(exitCodes, std::vector<int>({0, 0}));
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  const std::string last = TIniFile(path).ReadString(kSection, kKey, "");
  EXPECT_TRUE(last == SaverValue('A', kSaves) || last == SaverValue('B', kSaves));
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(FolderEntries(folder.Path()), std::vector<std::string>({"settings.ini"}));
}

// A save that cannot be finished, here for the file size limit, leaves the
// file as it was and no temporary file.
TEST(IniFile, UnfinishedSaveLeavesTheFileAsItWas) {
  TTempDir folder;
  const std::string path = (folder.Path() / "settings.ini").string();
  TIniFile(path).WriteString(kSection, kKey, "before");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    TIniFile ini(path);
    try {
      ini.WriteString(kSection, kKey, SaverValue('A', 1));
    } catch (const std::runtime_error& error) {
      _exit(error.what() == "Unable to write to " + path && ini.ReadString(kSection, kKey, "") == "before" ? 0 : 2);
    }
    _exit(1);
  }
  EXPECT_EQ(WaitFor(pid, std::chrono::seconds(30)), 0);
  EXPECT_EQ(TIniFile(path).ReadString(kSection, kKey, ""), "before");
  EXPECT_EQ(FolderEntries(folder.Path()), std::vector<std::string>({"settings.ini"}));
}

namespace {

namespace fs = std::filesystem;

// Runs save in a child process that may write file but not the folder that
// holds it, as a service account saving its settings beside the program:
// as root the child becomes the account nobody, to which the file is given;
// any other account closes the folder to itself. Answers the child's exit
// code, which is what save answers.
int RunWithTheFolderClosed(const fs::path& file, const std::function<int()>& save) {
  const fs::path folder = file.parent_path();
  const bool asRoot = geteuid() == 0;
  constexpr uid_t kNobody = 65534;
  if (asRoot) {
    EXPECT_EQ(chmod(folder.c_str(), 0755), 0);
    EXPECT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
  } else {
    EXPECT_EQ(chmod(folder.c_str(), 0555), 0);
  }
  const pid_t pid = fork();
  if (pid == 0) {
    if (asRoot && (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
                   setresuid(kNobody, kNobody, kNobody) != 0)) {
      _exit(99);
    }
    _exit(save());
  }
  const int code = WaitFor(pid, std::chrono::seconds(30));
  if (!asRoot) chmod(folder.c_str(), 0700);
  return code;
}

// 0 when the write returned, 1 when it threw.
int Written(const fs::path& file, const std::string& value, std::optional<mode_t> mode = std::nullopt) {
  try {
    TIniFile(file.string(), mode).WriteString(kSection, kKey, value);
    return 0;
  } catch (const std::runtime_error&) {
    return 1;
  }
}

}  // namespace

// A save leaves the file with the mode the owner of the values asks for,
// from its first write on and also where the file had a looser one; without
// a mode a file keeps its own.
TEST(IniFile, ModeGivenIsTheFilesModeAfterEverySave) {
  const mode_t oldMask = umask(022);
  struct {
    const char* what;
    mode_t existing;  // 0: no file yet
    std::optional<mode_t> mode;
    mode_t after;
  } cases[] = {
      {"first write, private", 0, 0600, 0600},
      {"existing file open to all, private", 0644, 0600, 0600},
      {"existing file open to the group, private", 0660, 0600, 0600},
      {"first write", 0, std::nullopt, 0644},
      {"existing file", 0640, std::nullopt, 0640},
  };
  for (const auto& c : cases) {
    TTempDir folder;
    const fs::path path = folder.Path() / "settings.ini";
    if (c.existing != 0) {
      std::ofstream(path, std::ios::binary) << "[Settings]\r\nValue=1\r\n";
      ASSERT_EQ(chmod(path.c_str(), c.existing), 0);
    }
    for (const char* value : {"first", "later"}) {
      EXPECT_EQ(Written(path, value, c.mode), 0) << c.what;
      struct stat info {};
      ASSERT_EQ(stat(path.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, c.after) << c.what << ", " << value << " save";
    }
    EXPECT_EQ(TIniFile(path.string()).ReadString(kSection, kKey, ""), "later");
  }
  umask(oldMask);
}

// Where only the file may be written, a save rewrites it in place: the same
// file, shorter or longer, its owner kept, nothing left beside it.
TEST(IniFile, SaveWhereOnlyTheFileIsWritableRewritesItInPlace) {
  TTempDir folder;
  const fs::path path = folder.Path() / "settings.ini";
  std::ofstream(path, std::ios::binary) << "[Settings]\r\nValue=a longer value than the next\r\nOther=kept\r\n";
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  // The account the file is given to, as root, is nobody.
  const uid_t owner = geteuid() == 0 ? 65534 : geteuid();
  for (const char* value : {"short", "a value longer than any before it"}) {
    EXPECT_EQ(RunWithTheFolderClosed(path, [&] { return Written(path, value, 0600); }), 0) << value;
    EXPECT_EQ(ReadFile(path), std::string("[Settings]\r\nValue=") + value + "\r\nOther=kept\r\n");
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, owner);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
  }
  EXPECT_EQ(FolderEntries(folder.Path()), std::vector<std::string>({"settings.ini"}));
}

// An in-place save that cannot be finished, here for the file size limit,
// puts the old bytes back.
TEST(IniFile, UnfinishedSaveInPlaceLeavesTheFileAsItWas) {
  TTempDir folder;
  const fs::path path = folder.Path() / "settings.ini";
  TIniFile(path.string()).WriteString(kSection, kKey, "before");
  const std::string before = ReadFile(path);
  const int code = RunWithTheFolderClosed(path, [&] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    return Written(path, SaverValue('A', 1));
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(FolderEntries(folder.Path()), std::vector<std::string>({"settings.ini"}));
}

// An in-place save writes through no link: not a symbolic one put in the
// file's place, not a second name of another file.
TEST(IniFile, SaveInPlaceFollowsNoLink) {
  struct {
    const char* what;
    void (*plant)(const fs::path& path, const fs::path& elsewhere);
  } cases[] = {
      {"symbolic link", [](const fs::path& path, const fs::path& elsewhere) { fs::create_symlink(elsewhere, path); }},
      {"second name", [](const fs::path& path, const fs::path& elsewhere) { fs::create_hard_link(elsewhere, path); }},
  };
  for (const auto& c : cases) {
    TTempDir folder;
    const fs::path settings = folder.Path() / "app";
    fs::create_directory(settings);
    const fs::path path = settings / "settings.ini";
    const fs::path elsewhere = folder.Path() / "another.ini";
    std::ofstream(elsewhere, std::ios::binary) << "[Settings]\r\nValue=another's\r\n";
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(elsewhere.c_str(), 0666), 0);
    c.plant(path, elsewhere);
    EXPECT_EQ(RunWithTheFolderClosed(path, [&] { return Written(path, "mine"); }), 1) << c.what;
    EXPECT_EQ(ReadFile(elsewhere), "[Settings]\r\nValue=another's\r\n") << c.what;
  }
}

// The superuser saving a private file it gave to another account leaves it
// that account's (a service account's settings edited by root).
TEST(IniFile, PrivateFileOfAnotherAccountStaysItsWhenRootSaves) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another account";
  TTempDir folder;
  const fs::path path = folder.Path() / "settings.ini";
  std::ofstream(path, std::ios::binary) << "[Settings]\r\nValue=1\r\n";
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(Written(path, "2", 0600), 0);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(TIniFile(path.string()).ReadString(kSection, kKey, ""), "2");
}
