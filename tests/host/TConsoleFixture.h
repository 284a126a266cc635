// What the console's tests share: a temporary folder holding the settings
// file, the embedded databases and the daily error file; options that point
// the console there with its listener on a port the system chooses; and
// directory endpoints on loopback only.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "db/DbHelpers.h"
#include "db/TDbConnection.h"
#include "db/TSessionPool.h"
#include "directory/HqAddressRegistration.h"
#include "host/TConsoleOptions.h"
#include "tests/common/TTempDir.h"
#include "tests/common/TestVariables.h"

class TConsoleFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    SetVariable("HUBSVC_DATA_DIR", (Folder.Path() / "data").string());
    UnsetVariable("HUBSVC_ODBC_DRIVER");
    SetVariable(kDirectoryHostsVariable, "127.0.0.2,127.0.0.3,127.0.0.1");
    std::filesystem::create_directories(Folder.Path() / "data");
    Ini = Folder.Path() / "hubsvc.ini";
    Options.SettingsPath = Ini.string();
    Options.Port = 0;
    Options.LogDir = (Folder.Path() / "log").string() + "/";
    Options.OnListening = [this](uint16_t port) { Port = port; };
  }
  // A derived fixture ends its console first, then calls this.
  void TearDown() override {
    TSessionPool::Instance().Clear();
    UnsetVariable(kDirectoryHostsVariable);
    UnsetVariable("HUBSVC_DATA_DIR");
  }

  void WriteIni(const std::string& lines) { std::ofstream(Ini, std::ios::binary) << "[SysSet]\r\n" << lines; }

  // The HQ database of DINE, its tbl_posInfo saying sysType.
  void MakeDatabase(const std::string& sysType) {
    TDbConnection connection;
    connection.ConnectionString = BuildSqlConnStr("127.0.0.1", "eComm", "QWLMTRXPNK@bvhdfyg", "DINE");
    connection.Execute("create table tbl_posInfo(name varchar(50), value varchar(50))");
    connection.Execute("insert into tbl_posInfo values('SysType', '" + sysType + "')");
  }

  TTempDir Folder;
  std::filesystem::path Ini;
  TConsoleOptions Options;
  uint16_t Port = 0;
};
