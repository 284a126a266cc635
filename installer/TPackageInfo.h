// The [BaseInfo] values of the package description, after the branding
// overrides: one record for the whole run, read by every install step.
#pragma once

#include <string>

struct TPackageInfo {
  std::string fAppSimpleName;
  std::string fAppName;
  std::string fAppVersion;
  std::string fAppCompany;
  std::string fAppWebsite;
  std::string fAppExe;
  std::string fAppExe1;
  std::string fAppType;
  std::string fAppDirName;
  // Full path of the working copy "cRc.in"; empty when CEND was missing.
  std::string DescriptionPath;
};
