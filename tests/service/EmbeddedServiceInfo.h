// The service parameters of the tests' HQ: the DINE system on an embedded
// database file, without login unless the test sets one.
#pragma once

#include <string>

#include "service/TSvrInfo.h"

inline TSvrInfo EmbeddedServiceInfo(const std::string& databaseFile, const std::string& kind = "Hubsvc") {
  TSvrInfo info;
  info.DbInfo.DbType = "Access";
  info.DbInfo.DbName = databaseFile;
  info.SvrKind = kind;
  info.SysType = "DINE";
  info.SysTypeName = "餐饮服务";
  info.SvrVersion = "V305";
  info.ShowClients = "N";
  return info;
}
