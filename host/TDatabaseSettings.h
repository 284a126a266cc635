// The HQ database's connection: the section Database of the settings file
// (Type, Server, Port, Name, User, Password or PasswordFile, Driver), which
// the program, the service and `serve` read alike, with `serve`'s options
// over it. What neither sets keeps the service's fixed parameters. The
// section SysSet keeps its designed keys and order. A plain record.
#pragma once

#include <optional>
#include <string>

struct TDatabaseSettings {
  // Texts GBK as the file holds them, blanks around them dropped; unset
  // where the key is missing or empty.
  std::optional<std::string> Type, Server, Port, Name, User, Password;
  // A file whose first line is the password, so that it is on no command
  // line and in no settings file others may read (a relative name is taken
  // from the settings file's folder; file-system bytes).
  std::optional<std::string> PasswordFile;
  // The ODBC driver SQL Server catalogs are reached through, as
  // $HUBSVC_ODBC_DRIVER names one; unset: the environment decides.
  std::optional<std::string> Driver;

  // Reads the section; a missing file, section or key leaves the value unset.
  static TDatabaseSettings Load(const std::string& settingsPath);

  // Checks that the values can be used and reads PasswordFile into
  // Password (PasswordFile is then unset): an empty text when so, else why
  // not (UTF-8). The password file must be a regular file that other
  // accounts may not read.
  std::string Resolve();

  bool operator==(const TDatabaseSettings&) const = default;
};
