// What an install run as root made, kept in the registry store where only
// root writes: a copy of the install log with its sums and the product
// name, under a key of its own for each install folder. An uninstall run as
// root trusts this record, not the log in the install folder, which the
// folder's owner may have changed. Made by the install sequence and the
// uninstaller for one folder each; one thread.
#pragma once

#include <string>

class TInstallLog;
class TRegistryStore;

class TInstallRecord {
 public:
  // installFolder: GBK, absolute, with or without a trailing "/".
  TInstallRecord(TRegistryStore& registry, const std::string& installFolder);

  // Keeps log, with the sums of its files as they are now (as SaveToFile
  // takes them), and the product name appName (GBK), replacing an earlier
  // record of the folder. False when any of it cannot be written.
  bool Save(const TInstallLog& log, const std::string& appName);
  // Whether the folder has a record that no account but root can have
  // written or changed.
  bool Trusted() const;
  // The product name kept with the record; empty without one.
  std::string AppName() const;
  // The kept log (GBK path), to read with TInstallLog::ReadSavedLog and
  // ReadCreatedFolders.
  std::string LogPath() const;
  // Removes the record; false, with the reason in error, when it stays.
  bool Remove(std::string& error);

 private:
  TRegistryStore& Registry;
  std::string Folder;  // GBK, without a trailing "/"
  std::string Key;
};
