// The installer's stand-in for the registry: a file-backed key/value store
// under one root folder. A key is a folder (root/<hive>/<key path>), its
// string values live in the key folder's ".values" file as GBK "name=value"
// lines. Key and value names are matched without regard to ASCII case, as
// the registry does. Not shared between threads.
#pragma once

#include <string>

// The file of a key's folder that holds its values.
inline constexpr char kRegistryValuesFile[] = ".values";

class TRegistryStore {
 public:
  enum THive { HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE };

  // root is GBK; DefaultRoot() when not given.
  explicit TRegistryStore(std::string root = DefaultRoot());

  // $KITSETUP_REGISTRY_ROOT, else /var/lib/kitsetup/registry.
  static std::string DefaultRoot();

  // Creates the key (and its parents) when missing and sets the value.
  // key uses "\" between its parts. False when the key or value cannot be
  // stored (no rights, a name the store cannot hold); never throws.
  bool WriteString(THive hive, const std::string& key, const std::string& name, const std::string& value);
  // False when the key or the value does not exist.
  bool ReadString(THive hive, const std::string& key, const std::string& name, std::string& value) const;
  // Removes the key with its values and sub-keys, then the parent keys it
  // leaves empty, below the store's root folder. False, with the reason in
  // error, when it is still there.
  bool DeleteKey(THive hive, const std::string& key, std::string& error);

  const std::string& Root() const { return RootFolder; }
  // The key's folder as a UTF-8 file-system path; empty for a key the store
  // cannot hold. Files other than the values file may be kept there: they
  // go with the key.
  std::string KeyFolder(THive hive, const std::string& key) const;

 private:

  std::string RootFolder;
};
