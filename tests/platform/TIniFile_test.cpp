#include "platform/TIniFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/ChildProcess.h"
#include "tests/common/TTempDir.h"

// Section and key names in GBK, among them characters whose second byte is
// that of ']' (0x5D) or '[' (0x5B): each is written and read back as itself.
TEST(IniFile, GbkSectionNamesWithBracketBytesReadBack) {
  TTempDir folder;
  const std::string path = (folder.Path() / "names.ini").string();
  const std::string sections[] = {"\x81\x5D", "门店\x81\x5D设置", "\x81\x5B", "Plain"};
  {
    TIniFile ini(path);
    for (const auto& section : sections) ini.WriteString(section, "名称", "值" + section);
  }
  TIniFile ini(path);
  for (const auto& section : sections) EXPECT_EQ(ini.ReadString(section, "名称", "missing"), "值" + section) << section;
  EXPECT_EQ(ini.ReadString("\x81", "名称", "missing"), "missing");
}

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
