#include "db/TConnectionTarget.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/GbkText.h"
#include "db/OdbcConnectionString.h"
#include "db/EDatabaseError.h"
#include "platform/ProgramFolders.h"
#include "platform/SystemHelpers.h"
#include "platform/TMutex.h"
#include "platform/TextHelpers.h"

namespace {

// Items of a connection string are read without the white space around them.
std::string TrimSpace(const std::string& text) { return Trim(text, " \t\r\n"); }

std::string Item(const std::map<std::string, std::string>& items, const char* key) {
  auto found = items.find(key);
  return found == items.end() ? std::string() : found->second;
}

TMutex DriverLock;
std::string SettingsDriver GUARDED_BY(DriverLock);

std::string OdbcDriver() {
  {
    TMutexLock guard(DriverLock);
    if (!SettingsDriver.empty()) return SettingsDriver;
  }
  const char* driver = std::getenv("HUBSVC_ODBC_DRIVER");
  return driver ? driver : "";
}

std::string DataFolder() {
  const char* configured = std::getenv("HUBSVC_DATA_DIR");
  if (configured && *configured && !std::filesystem::is_directory(configured)) {
    throw EDatabaseError(std::string("Cannot open database: the data folder ") + configured +
                         " ($HUBSVC_DATA_DIR) does not exist");
  }
  return DataFolderOf(GbkToUtf8(AppPath()));
}

// A catalog becomes a file name: it must stay inside the data folder.
void CheckCatalogName(const std::string& catalog) {
  if (catalog.empty()) throw EDatabaseError("Cannot open database: no Initial Catalog in the connection string");
  if (catalog.find('/') != std::string::npos || catalog.find('\\') != std::string::npos || catalog == "." ||
      catalog == "..") {
    throw EDatabaseError("Cannot open database \"" + catalog + "\": not a valid database name");
  }
}

// Whether a Mode value ("Read", "Share Deny None", "Read|Share Deny Write",
// ...) holds the item: the items are separated by "|".
bool HasModeItem(const std::string& mode, const std::string& item) {
  size_t at = 0;
  while (at <= mode.size()) {
    size_t bar = mode.find('|', at);
    if (bar == std::string::npos) bar = mode.size();
    if (TrimSpace(mode.substr(at, bar - at)) == item) return true;
    at = bar + 1;
  }
  return false;
}

}  // namespace

std::map<std::string, std::string> ParseConnectionString(const std::string& text) {
  std::map<std::string, std::string> items;
  size_t at = 0;
  while (at < text.size()) {
    size_t equals = text.find('=', at);
    size_t semicolon = text.find(';', at);
    if (equals == std::string::npos || (semicolon != std::string::npos && semicolon < equals)) {
      if (semicolon == std::string::npos) break;
      at = semicolon + 1;  // an item without "=" carries nothing
      continue;
    }
    std::string key = LowerCase(TrimSpace(text.substr(at, equals - at)));
    size_t valueStart = text.find_first_not_of(' ', equals + 1);
    std::string value;
    if (valueStart != std::string::npos && (text[valueStart] == '"' || text[valueStart] == '\'')) {
      // A quoted value may hold ";"; a doubled quote stands for one.
      const char quote = text[valueStart];
      size_t i = valueStart + 1;
      for (; i < text.size(); ++i) {
        if (text[i] == quote) {
          if (i + 1 < text.size() && text[i + 1] == quote) {
            value += quote;
            ++i;
            continue;
          }
          break;
        }
        value += text[i];
      }
      semicolon = text.find(';', i);
    } else {
      semicolon = text.find(';', equals + 1);
      value = TrimSpace(text.substr(equals + 1, semicolon == std::string::npos ? std::string::npos : semicolon - equals - 1));
    }
    if (!key.empty()) items[key] = value;
    if (semicolon == std::string::npos) break;
    at = semicolon + 1;
  }
  return items;
}

std::string ConnectionStringValue(const std::string& value) {
  const bool plain = value.find_first_of(";\"'") == std::string::npos && TrimSpace(value) == value;
  if (plain) return value;
  return "\"" + ReplaceText("\"", "\"\"", value) + "\"";
}

void SetOdbcDriver(const std::string& driver) {
  TMutexLock guard(DriverLock);
  SettingsDriver = driver;
}

TConnectionTarget ResolveConnectionString(const std::string& connectionString) {
  const auto items = ParseConnectionString(connectionString);
  const std::string provider = LowerCase(Item(items, "provider"));
  TConnectionTarget target;

  if (provider.rfind("microsoft.jet.oledb", 0) == 0) {
    const std::string file = Item(items, "data source");
    if (file.empty()) throw EDatabaseError("Could not find file ''.");
    target.Kind = TConnectionTarget::Embedded;
    target.FilePath = GbkToUtf8(file);
    target.Password = Item(items, "jet oledb:database password");
    const std::string mode = LowerCase(Item(items, "mode"));
    target.Exclusive = mode.find("share deny read") != std::string::npos ||
                       mode.find("share exclusive") != std::string::npos;
    target.ReadOnly = HasModeItem(mode, "read");
    target.Catalog = file;
    return target;
  }

  if (provider.rfind("sqloledb", 0) == 0) {
    const std::string catalog = Item(items, "initial catalog");
    const std::string driver = OdbcDriver();
    target.Catalog = catalog;
    if (!driver.empty()) {
      std::string server = Item(items, "data source");
      std::string port;
      size_t comma = server.find(',');
      if (comma != std::string::npos) {
        port = TrimSpace(server.substr(comma + 1));
        server = TrimSpace(server.substr(0, comma));
      }
      target.Kind = TConnectionTarget::Odbc;
      target.OdbcConnectionString =
          OdbcConnectionStringFor(driver, server, port, catalog, Item(items, "user id"), Item(items, "password"));
      return target;
    }
    CheckCatalogName(catalog);
    target.Kind = TConnectionTarget::Embedded;
    target.FilePath = DataFolder() + GbkToUtf8(catalog) + ".db";
    target.CreateIfMissing = true;
    return target;
  }

  throw EDatabaseError("Provider cannot be found. It may not be properly installed.");
}
