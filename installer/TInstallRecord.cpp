/*
 * Keeps one install folder's record under a registry-store key made from that folder. The
 * constructor trims the folder and hashes it into the key. Save writes the folder and product-name
 * values and then the log into the key's own folder, where LogPath later finds it. Trusted accepts
 * the record only when the stored folder matches and the values, log and sums files in the key
 * folder are plain regular files no other account can change.
 */
#include "installer/TInstallRecord.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "installer/OtherAccountsCanChange.h"
#include "installer/TInstallLog.h"
#include "installer/TRegistryStore.h"
#include "platform/GbkText.h"

namespace {

const char kRecordsKey[] = "SOFTWARE\\kitsetup\\InstallRecords\\";
const char kFolderValue[] = "InstallFolder";
const char kAppNameValue[] = "AppName";

// A key name for any folder, however long: its FNV-1a hash in hex. The
// folder itself is kept as a value, so that two folders of one hash are
// told apart.
std::string FolderKey(const std::string& folder) {
  uint64_t hash = 14695981039346656037ull;
  for (const char c : folder) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char hex[17];
  // Each byte is XORed in and then multiplied with 64-bit wraparound; "%016llx" pads with zeros,
  // so every key ends in exactly 16 lowercase hex digits.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return kRecordsKey + std::string(hex);
}

}  // namespace

TInstallRecord::TInstallRecord(TRegistryStore& registry, const std::string& installFolder)
    : Registry(registry), Folder(installFolder) {
  while (Folder.size() > 1 && Folder.back() == '/') Folder.pop_back();
  Key = FolderKey(Folder);
}

bool TInstallRecord::Save(const TInstallLog& log, const std::string& appName) {
  // The writes short-circuit in this order: if a value cannot be written, the log is not saved.
  return Registry.WriteString(TRegistryStore::HKEY_LOCAL_MACHINE, Key, kFolderValue, Folder) &&
         Registry.WriteString(TRegistryStore::HKEY_LOCAL_MACHINE, Key, kAppNameValue, appName) &&
         log.SaveToFile(LogPath());
}

bool TInstallRecord::Trusted() const {
  std::string folder;
  // Two folders with one hash share a key, so the stored folder has to match this one; a missing
  // value fails too.
  if (!Registry.ReadString(TRegistryStore::HKEY_LOCAL_MACHINE, Key, kFolderValue, folder) || folder != Folder)
    return false;
  const std::filesystem::path keyFolder = Registry.KeyFolder(TRegistryStore::HKEY_LOCAL_MACHINE, Key);
  for (const char* name : {kRegistryValuesFile, kInstallLogName, kInstallSumsName}) {
    std::error_code error;
    // symlink_status does not follow links, so a link standing in for any of the three files fails
    // the check, as does a missing file.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(keyFolder / name, error)) ||
        OtherAccountsCanChange(keyFolder / name))
      return false;
  }
  return true;
}

std::string TInstallRecord::AppName() const {
  std::string name;
  // A failed read leaves name empty, which is the answer without a record.
  Registry.ReadString(TRegistryStore::HKEY_LOCAL_MACHINE, Key, kAppNameValue, name);
  return name;
}

std::string TInstallRecord::LogPath() const {
  // KeyFolder gives a UTF-8 path, and TInstallLog takes GBK paths.
  return Utf8ToGbk(
      (std::filesystem::path(Registry.KeyFolder(TRegistryStore::HKEY_LOCAL_MACHINE, Key)) / kInstallLogName).string());
}

bool TInstallRecord::Remove(std::string& error) {
  return Registry.DeleteKey(TRegistryStore::HKEY_LOCAL_MACHINE, Key, error);
}
