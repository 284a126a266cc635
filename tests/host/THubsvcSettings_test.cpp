#include "host/THubsvcSettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include "platform/TIniFile.h"
#include "tests/common/TTempDir.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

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
  chmod(path.c_str(), 0444);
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

TEST(HubsvcSettings, PathIsTheProgramsWithIni) {
  const std::string path = THubsvcSettings::SettingsPath();
  const std::string name = "/THubsvcSettings_test.ini";
  ASSERT_GT(path.size(), name.size());
  EXPECT_EQ(path.substr(path.size() - name.size()), name);
}
