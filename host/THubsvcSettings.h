// The operator settings of hubsvc, kept in the INI file beside the program:
// seven texts held exactly as read, nothing validated here. Owned by the
// console (or a command-line mode); main thread only.
#pragma once

#include <sys/types.h>

#include <string>

// The settings hold the service password: only their owner may read them.
inline constexpr mode_t kSettingsFileMode = 0600;

class THubsvcSettings {
 public:
  std::string RmEnable = "N";
  std::string SysType = "DINE";
  std::string AutoDNS = "Y";
  std::string ShowConDtl = "N";
  std::string UserName;
  std::string Password;
  std::string DnsIndex = "1";

  // The program's own name with ".ini" in place of its extension, in the
  // program's folder (in /etc/hubsvc for a program installed under /usr).
  static std::string SettingsPath();
  // The same for the program at program (file-system bytes; the answer is
  // GBK like SettingsPath's).
  static std::string SettingsPathOf(const std::string& program);

  // Reads the section SysSet; a missing file, section or key gives the
  // default.
  void LoadSettings(const std::string& path);
  // Writes the seven keys in their fixed order; other keys stay; the file
  // is left with kSettingsFileMode, and with its owner where this process
  // may not replace it. Throws "Unable to write to <path>"; the values in
  // memory keep their contents.
  void SaveSettings(const std::string& path) const;
  void SaveDnsIndex(const std::string& path) const;
};
