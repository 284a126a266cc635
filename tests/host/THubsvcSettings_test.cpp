#include "host/THubsvcSettings.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>

#include "platform/TIniFile.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TTempDir.h"

namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
constexpr uid_t kNobody = 65534;

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Runs save in a child process that may write file but not the folder that
// holds it, as the service account beside the program: as root the child
// becomes the account nobody, to which the file is given; any other account
// closes the folder to itself. Answers the child's exit code, which is what
// save answers.
int RunWithTheFolderClosed(const fs::path& file, const std::function<int()>& save) {
  const fs::path folder = file.parent_path();
  const bool asRoot = geteuid() == 0;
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
#endif

}  // namespace

TEST(HubsvcSettings, FirstStartWritesAllSevenDefaults) {
  TTempDir folder;
  const std::string path = (folder.Path() / "hubsvc.ini").string();
  THubsvcSettings settings;
  settings.LoadSettings(path);
  EXPECT_EQ(settings.RmEnable, "N");
  EXPECT_EQ(settings.DnsIndex, "1");
  settings.SaveSettings(path);
  EXPECT_EQ(ReadFile(path),
            "[SysSet]\r\nRmEnable=N\r\nSysType=DINE\r\nAutoDNS=Y\r\nShowConDtl=N\r\nUserName=\r\nPassword=\r\nDnsIndex=1\r\n");
}

TEST(HubsvcSettings, ValuesStayAsReadAndOtherKeysSurvive) {
  TTempDir folder;
  const std::string path = (folder.Path() / "hubsvc.ini").string();
  std::ofstream(path, std::ios::binary) << "; operator's note\n[other]\nkeep=1\n\n[sysset]\nrmenable=y\n"
                                           "Extra=stays here\nUSERNAME= 总部 \nDnsIndex=abc\n";
  THubsvcSettings settings;
  settings.LoadSettings(path);
  EXPECT_EQ(settings.RmEnable, "y");  // not "Y": only the exact text enables
  EXPECT_EQ(settings.UserName, " 总部 ");
  EXPECT_EQ(settings.DnsIndex, "abc");
  EXPECT_EQ(settings.SysType, "DINE");
  settings.DnsIndex = "2";
  settings.SaveSettings(path);
  EXPECT_EQ(ReadFile(path),
            "; operator's note\r\n[other]\r\nkeep=1\r\n\r\n[sysset]\r\nrmenable=y\r\nExtra=stays here\r\n"
            "USERNAME= 总部 \r\nDnsIndex=2\r\nSysType=DINE\r\nAutoDNS=Y\r\nShowConDtl=N\r\nPassword=\r\n");
  THubsvcSettings again;
  again.LoadSettings(path);
  EXPECT_EQ(again.UserName, " 总部 ");
  EXPECT_EQ(again.DnsIndex, "2");
}

TEST(HubsvcSettings, SaveDnsIndexWritesOnlyThatKey) {
  TTempDir folder;
  const std::string path = (folder.Path() / "hubsvc.ini").string();
  std::ofstream(path, std::ios::binary) << "[SysSet]\r\nRmEnable=Y\r\nDnsIndex=1\r\n";
  THubsvcSettings settings;
  settings.LoadSettings(path);
  settings.RmEnable = "N";
  settings.DnsIndex = "0";
  settings.SaveDnsIndex(path);
  EXPECT_EQ(ReadFile(path), "[SysSet]\r\nRmEnable=Y\r\nDnsIndex=0\r\n");
}

TEST(HubsvcSettings, FailedWriteSaysWhereAndKeepsTheFile) {
  TTempDir folder;
  const std::string path = (folder.Path() / "hubsvc.ini").string();
  std::ofstream(path, std::ios::binary) << "[SysSet]\r\nDnsIndex=1\r\n";
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  THubsvcSettings settings;
  settings.DnsIndex = "2";
  try {
    settings.SaveDnsIndex(path);
    FAIL() << "a read-only file was written";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Unable to write to " + path);
  }
  EXPECT_EQ(ReadFile(path), "[SysSet]\r\nDnsIndex=1\r\n");
  EXPECT_EQ(settings.DnsIndex, "2");

  const std::string nowhere = (folder.Path() / "missing" / "hubsvc.ini").string();
  EXPECT_THROW(settings.SaveSettings(nowhere), std::runtime_error);
}

#ifndef _WIN32
// The file holds the service password: whoever writes it, it is private to
// its owner from the first start on, also where it was open to others.
TEST(HubsvcSettings, SettingsFileIsPrivateAfterEverySave) {
  const mode_t oldMask = umask(022);
  struct {
    const char* what;
    std::optional<mode_t> existing;
    void (THubsvcSettings::*save)(const std::string&) const;
  } cases[] = {
      {"first start writes the defaults", std::nullopt, &THubsvcSettings::SaveSettings},
      {"settings dialog, file open to all", 0666, &THubsvcSettings::SaveSettings},
      {"registration's DnsIndex, file readable by all", 0644, &THubsvcSettings::SaveDnsIndex},
  };
  for (const auto& c : cases) {
    TTempDir folder;
    const std::string path = (folder.Path() / "hubsvc.ini").string();
    if (c.existing) {
      std::ofstream(path, std::ios::binary) << "[SysSet]\r\nPassword=secret\r\nDnsIndex=1\r\n";
      ASSERT_EQ(chmod(path.c_str(), *c.existing), 0);
    }
    THubsvcSettings settings;
    settings.LoadSettings(path);
    for (const char* index : {"2", "0"}) {
      settings.DnsIndex = index;
      (settings.*c.save)(path);
      EXPECT_EQ(ModeOf(path), 0600u) << c.what << ", DnsIndex " << index;
    }
    THubsvcSettings again;
    again.LoadSettings(path);
    EXPECT_EQ(again.DnsIndex, "0") << c.what;
  }
  umask(oldMask);
}

// The service runs as an account of its own that may write its settings
// file but not the program's folder: its saves (the registration's
// DnsIndex, the defaults while switched off) rewrite the file in place.
// The superuser saving it afterwards leaves it the account's.
TEST(HubsvcSettings, ServiceAccountSavesItsSettingsBesideTheProgram) {
  TTempDir folder;
  const fs::path path = folder.Path() / "hubsvc.ini";
  std::ofstream(path, std::ios::binary) << "[SysSet]\r\nRmEnable=Y\r\nUserName=HQ01\r\nDnsIndex=1\r\n";
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  const int code = RunWithTheFolderClosed(path, [&] {
    try {
      THubsvcSettings settings;
      settings.LoadSettings(path.string());
      settings.DnsIndex = "2";
      settings.SaveDnsIndex(path.string());
      settings.RmEnable = "N";
      settings.SaveSettings(path.string());
      return 0;
    } catch (const std::runtime_error&) {
      return 1;
    }
  });
  EXPECT_EQ(code, 0);
  THubsvcSettings saved;
  saved.LoadSettings(path.string());
  EXPECT_EQ(saved.DnsIndex, "2");
  EXPECT_EQ(saved.RmEnable, "N");
  EXPECT_EQ(saved.UserName, "HQ01");
  EXPECT_EQ(ModeOf(path.string()), 0600u);
  if (geteuid() != 0) return;  // only root could have given the file away
  saved.RmEnable = "Y";
  saved.SaveSettings(path.string());
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}
#endif

TEST(HubsvcSettings, SettingsPathOfAProgramReplacesItsExtension) {
  struct {
    const char* program;
    const char* settings;
  } cases[] = {
      {"/opt/pos/hubsvc", "/opt/pos/hubsvc.ini"},
      {"/opt/pos/hubsvc.exe", "/opt/pos/hubsvc.ini"},
      {"/opt/pos.d/hubsvc", "/opt/pos.d/hubsvc.ini"},
#ifndef _WIN32
      // An installed program keeps its settings with the system's.
      {"/usr/bin/hubsvc", "/etc/hubsvc/hubsvc.ini"},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(THubsvcSettings::SettingsPathOf(c.program), c.settings) << c.program;
}

TEST(HubsvcSettings, PathIsTheProgramsWithIni) {
  const fs::path path = THubsvcSettings::SettingsPath();
  EXPECT_EQ(path.filename(), "THubsvcSettings_test.ini");
  EXPECT_TRUE(path.has_parent_path()) << path;
}
