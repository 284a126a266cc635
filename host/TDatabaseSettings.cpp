#include "host/TDatabaseSettings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/GbkText.h"
#include "platform/ReadRegularFile.h"
#include "platform/TIniFile.h"
#include "platform/TextHelpers.h"

namespace {

const char kSection[] = "Database";

std::optional<std::string> ValueOf(const TIniFile& ini, const char* key) {
  std::string value = Trim(ini.ReadString(kSection, key, ""));
  if (value.empty()) return std::nullopt;
  return value;
}

bool IsPortNumber(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const long number = std::strtol(text.c_str(), nullptr, 10);
  return number >= 1 && number <= 65535;
}

}  // namespace

TDatabaseSettings TDatabaseSettings::Load(const std::string& settingsPath) {
  const TIniFile ini(settingsPath);
  TDatabaseSettings settings;
  settings.Type = ValueOf(ini, "Type");
  settings.Server = ValueOf(ini, "Server");
  settings.Port = ValueOf(ini, "Port");
  settings.Name = ValueOf(ini, "Name");
  settings.User = ValueOf(ini, "User");
  settings.Password = ValueOf(ini, "Password");
  settings.Driver = ValueOf(ini, "Driver");
  if (const std::optional<std::string> file = ValueOf(ini, "PasswordFile")) {
    const std::filesystem::path name = GbkToUtf8(*file);
    settings.PasswordFile =
        name.is_absolute() ? name.string() : (std::filesystem::path(GbkToUtf8(settingsPath)).parent_path() / name).string();
  }
  return settings;
}

std::string TDatabaseSettings::Resolve() {
  if (Type && !SameText(*Type, "MsSql") && !SameText(*Type, "Access")) {
    return "database type " + GbkToUtf8(*Type) + " is neither MsSql nor Access";
  }
  if (Port && !IsPortNumber(*Port)) return "database port " + GbkToUtf8(*Port) + " is no number from 1 to 65535";
  if (!PasswordFile) return {};
  if (Password) return "the database password is given twice: by a password and by the password file " + *PasswordFile;
  struct stat info {};
  if (stat(PasswordFile->c_str(), &info) != 0) {
    return "cannot read the database password file " + *PasswordFile + ": " + std::strerror(errno);
  }
  // A named pipe or a device would hold the start until someone writes.
  if (!S_ISREG(info.st_mode)) return "the database password file " + *PasswordFile + " is no regular file";
  if (OthersMayRead(*PasswordFile)) {
    return "the database password file " + *PasswordFile + " may be read by every account: chmod o-rwx it";
  }
  const std::optional<std::string> text = ReadRegularFile(*PasswordFile);
  if (!text) return "cannot read the database password file " + *PasswordFile + ": " + std::strerror(errno);
  // The file holds the password as the system's other texts: GBK bytes.
  Password = text->substr(0, text->find_first_of("\r\n"));
  PasswordFile.reset();
  return {};
}
