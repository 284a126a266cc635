// The remote data service's parameters, all texts: filled by the host,
// held by the session server, copied by the data module. Plain records.
#pragma once

#include <string>

struct TSvrDbInfo {
  std::string DbType;  // "MsSql" or "Access", without regard to case
  std::string DbServer;
  std::string DbPort;  // may be empty
  std::string DbName;  // catalog for "MsSql", file path for "Access"
  std::string DbUser;
  std::string DbPassword;  // may be empty
};

struct TSvrInfo {
  TSvrDbInfo DbInfo;
  std::string SvrKind;  // "KitAndDns", "ZIRuvuvo" or the program's own name
  std::string SysTypeName;
  std::string SysType;
  std::string LoginUser;
  std::string LoginPassword;
  std::string SvrVersion;
  std::string ShowClients;  // "Y" shows the client lines
};
