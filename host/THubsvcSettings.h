// The operator settings of hubsvc, kept in the INI file beside the program:
// seven texts held exactly as read, nothing validated here. Owned by the
// console (or a command-line mode); main thread only.
#pragma once

#include <string>

class THubsvcSettings {
 public:
  std::string RmEnable = "N";
  std::string SysType = "DINE";
  std::string AutoDNS = "Y";
  std::string ShowConDtl = "N";
  std::string UserName;
  std::string Password;
  std::string DnsIndex = "1";

  // The program's own path with ".ini" in place of its extension.
  static std::string SettingsPath();

  // Reads the section SysSet; a missing file, section or key gives the
  // default.
  void LoadSettings(const std::string& path);
  // Writes the seven keys in their fixed order; other keys stay. Throws
  // "Unable to write to <path>"; the values in memory keep their contents.
  void SaveSettings(const std::string& path) const;
  void SaveDnsIndex(const std::string& path) const;
};
