#include "installer/TRegistryStore.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/GbkText.h"
#include "platform/TIniFile.h"

namespace {

const char kDefaultRoot[] = "/var/lib/kitsetup/registry";
// The values file holds one INI section; value names are its keys.
const char kValuesSection[] = "Values";

const char* HiveName(TRegistryStore::THive hive) {
  return hive == TRegistryStore::HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// One part of a key path as a folder name: ASCII letters lowered (key names
// ignore case), and "/", "%" and a leading "." written as %XX so that no part
// can climb out of its parent or collide with the values file. GBK trailing
// bytes are never below 0x40, so they are never mistaken for these.
std::string FolderName(const std::string& part) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string name;
  for (size_t i = 0; i < part.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(part[i]);
    if (byte >= 0x81 && i + 1 < part.size()) {
      name += part.substr(i, 2);
      ++i;
    } else if (byte == '/' || byte == '%' || (byte == '.' && i == 0)) {
      name += '%';
      name += kHex[byte >> 4];
      name += kHex[byte & 0x0F];
    } else if (byte >= 'A' && byte <= 'Z') {
      name += static_cast<char>(byte - 'A' + 'a');
    } else {
      name += static_cast<char>(byte);
    }
  }
  return name;
}

// The values file keeps one line per value: a line break or a "=" in the
// name, or a line break in the data, cannot be stored.
bool Storable(const std::string& name, const std::string& value) {
  return name.find_first_of("\r\n=") == std::string::npos && value.find_first_of("\r\n") == std::string::npos &&
         name.find_first_not_of(" \t") != std::string::npos;
}

}  // namespace

TRegistryStore::TRegistryStore(std::string root) : RootFolder(std::move(root)) {}

std::string TRegistryStore::DefaultRoot() {
  const char* root = std::getenv("KITSETUP_REGISTRY_ROOT");
  return root != nullptr && *root != '\0' ? Utf8ToGbk(root) : std::string(kDefaultRoot);
}

std::string TRegistryStore::KeyFolder(THive hive, const std::string& key) const {
  std::filesystem::path folder = std::filesystem::path(GbkToUtf8(RootFolder)) / HiveName(hive);
  bool anyPart = false;
  size_t start = 0;
  while (start <= key.size()) {
    size_t end = key.find('\\', start);
    if (end == std::string::npos) end = key.size();
    const std::string part = key.substr(start, end - start);
    // "a\\b" and a trailing "\" name the same key as "a\b", as they do for
    // the registry's own calls.
    if (!part.empty()) {
      folder /= GbkToUtf8(FolderName(part));
      anyPart = true;
    }
    start = end + 1;
  }
  return anyPart ? folder.string() : std::string();
}

bool TRegistryStore::WriteString(THive hive, const std::string& key, const std::string& name,
                                 const std::string& value) {
  const std::string folder = KeyFolder(hive, key);
  if (folder.empty() || !Storable(name, value)) return false;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return false;
  try {
    TIniFile values(Utf8ToGbk((std::filesystem::path(folder) / kRegistryValuesFile).string()));
    values.WriteString(kValuesSection, name, value);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool TRegistryStore::DeleteKey(THive hive, const std::string& key, std::string& error) {
  const std::string folder = KeyFolder(hive, key);
  if (folder.empty()) return true;
  std::error_code failed;
  std::filesystem::remove_all(folder, failed);
  if (failed) {
    error = failed.message();
    return false;
  }
  // The hive's folder goes with its last key; the store's root stays.
  const std::filesystem::path root = std::filesystem::path(GbkToUtf8(RootFolder));
  for (std::filesystem::path parent = std::filesystem::path(folder).parent_path();
       parent.string().size() > root.string().size(); parent = parent.parent_path()) {
    if (!std::filesystem::remove(parent, failed)) break;  // not empty: the rest stays
  }
  return true;
}

bool TRegistryStore::ReadString(THive hive, const std::string& key, const std::string& name,
                                std::string& value) const {
  const std::string folder = KeyFolder(hive, key);
  if (folder.empty() || !Storable(name, "")) return false;
  const std::filesystem::path file = std::filesystem::path(folder) / kRegistryValuesFile;
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return false;
  // A marker no stored value can hold tells "missing" from "empty".
  const std::string missing("\n");
  const std::string found = TIniFile(Utf8ToGbk(file.string())).ReadString(kValuesSection, name, missing);
  if (found == missing) return false;
  value = found;
  return true;
}
