// Removes an installation from what the install sequence left in its
// folder: the install log "install.dl" with its sums "install.sums" and the
// package description "Install.in". Removes the files the install wrote and
// has not seen changed since, its program-menu, desktop and auto-start
// links and Internet shortcuts, the uninstall entry, then the folders left
// empty. Keeps, and lists, what the user made or changed: the protected
// settings files, the database file, files not in the log, files changed
// since they were installed; a logged path that is neither inside the
// install folder nor a link in the shell folders is refused and listed.
// Run as root it trusts what only root can have written: the record the
// install kept (TInstallRecord) in place of the folder's log, whose further
// lines it lists and leaves; without a record, a log another account can
// change removes nothing outside the install folder.
// Created and run by kitsetup --uninstall; one thread.
#pragma once

#include <string>
#include <vector>

#include "installer/TInstallRecord.h"

class TRegistryStore;
class TShellFolders;

class TUninstaller {
 public:
  enum TKeepReason {
    krSettings,         // a protected settings file
    krDatabase,         // the database file
    krNotInLog,         // not written by the install
    krChanged,          // content differs from what was installed (or was never recorded)
    krOutsideInstall,   // neither in the install folder nor a link of the install: refused
    krExistedBefore,    // was there before the install, outside the install folder
    krOtherInstall,     // the uninstall entry belongs to an install in another folder
    krNotRemovable,     // removing it failed; Detail says why
    krNotRecorded,      // in the folder's log but not in the install's record: refused
    krUntrustedLog      // outside the install folder, named by a log another account can change: refused
  };
  struct TKept {
    std::string Path;  // GBK; the registry key for krOtherInstall
    TKeepReason Reason;
    std::string Detail;
  };
  enum TEnd {
    Removed,          // everything the install made is gone but what Kept lists
    NothingToRemove,  // the folder holds no install log
    Incomplete,       // something could not be removed; the log stays for another try
    OutsideRefused    // the files inside the folder are gone; what lies outside stays, since
                      // another account can change the log, which stays too
  };
  struct TResult {
    TEnd End = NothingToRemove;
    std::vector<std::string> RemovedFiles;  // GBK
    std::vector<TKept> Kept;
    // The exit status of kitsetup --uninstall: 0 removed, 1 incomplete or
    // outside refused, 3 nothing to remove.
    int ExitCode() const;
  };

  // installFolder: GBK, absolute, with or without a trailing "/". The shell
  // folders and the registry are those the install used (the same account
  // and environment). Reads "Install.in" at once for AppName.
  TUninstaller(const std::string& installFolder, const TShellFolders& folders, TRegistryStore& registry);
  TUninstaller(const TUninstaller&) = delete;
  TUninstaller& operator=(const TUninstaller&) = delete;

  // Whether the folder holds an install log (or, as root, has a record),
  // so that there is something to remove (the question is worth asking).
  bool HasInstallation() const;
  // fAppName of the package description left in the folder, or as root the
  // product name of the record; empty without one.
  const std::string& AppName() const { return Name; }
  // Removes the installation; never throws.
  TResult Run();

 private:
  bool HasLog() const;

  std::string Folder;  // GBK, without a trailing "/"
  const TShellFolders& Shell;
  TRegistryStore& Registry;
  TInstallRecord Record;
  // Run as root: the install's record is there and only root can have
  // written it; without one, the folder's log can be changed by another
  // account.
  bool Recorded = false;
  bool LogUntrusted = false;
  std::string Name;
};

// The text shown when an uninstall ends (GBK): what happened, and each kept
// file with its reason, one a line.
std::string UninstallReport(const std::string& installFolder, const std::string& appName,
                            const TUninstaller::TResult& result);
