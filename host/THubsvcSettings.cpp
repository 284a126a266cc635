#include "host/THubsvcSettings.h"

#include "platform/GbkText.h"
#include "platform/ProgramFolders.h"
#include "platform/TIniFile.h"

namespace {
const char kSection[] = "SysSet";
}  // namespace

std::string THubsvcSettings::SettingsPath() {
  const std::string program = ProgramFile();
  return SettingsPathOf(program.empty() ? std::string("hubsvc") : program);
}

std::string THubsvcSettings::SettingsPathOf(const std::string& program) {
  const size_t slash = program.find_last_of(kFolderSeparators);
  const std::string folder = slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  // A program in the current folder keeps a name without a folder.
  return Utf8ToGbk((folder.empty() ? folder : SettingsFolderOf(folder)) + name + ".ini");
}

void THubsvcSettings::LoadSettings(const std::string& path) {
  const TIniFile ini(path);
  RmEnable = ini.ReadString(kSection, "RmEnable", "N");
  SysType = ini.ReadString(kSection, "SysType", "DINE");
  AutoDNS = ini.ReadString(kSection, "AutoDNS", "Y");
  ShowConDtl = ini.ReadString(kSection, "ShowConDtl", "N");
  UserName = ini.ReadString(kSection, "UserName", "");
  Password = ini.ReadString(kSection, "Password", "");
  DnsIndex = ini.ReadString(kSection, "DnsIndex", "1");
}

void THubsvcSettings::SaveSettings(const std::string& path) const {
  TIniFile ini(path, kSettingsFileMode);
  ini.WriteString(kSection, "RmEnable", RmEnable);
  ini.WriteString(kSection, "SysType", SysType);
  ini.WriteString(kSection, "AutoDNS", AutoDNS);
  ini.WriteString(kSection, "ShowConDtl", ShowConDtl);
  ini.WriteString(kSection, "UserName", UserName);
  ini.WriteString(kSection, "Password", Password);
  ini.WriteString(kSection, "DnsIndex", DnsIndex);
}

void THubsvcSettings::SaveDnsIndex(const std::string& path) const {
  TIniFile ini(path, kSettingsFileMode);
  ini.WriteString(kSection, "DnsIndex", DnsIndex);
}
