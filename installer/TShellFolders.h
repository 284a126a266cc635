// The shell folders, looked up by the value names of the Windows "Shell
// Folders" key and mapped to the freedesktop folders. As any account but
// root: "Desktop" is the account's desktop folder, "Programs" and "Start
// Menu" its applications menu folder, "Startup" its autostart folder. As
// root, the way a Linux installer does it: menu entries go to the
// machine-wide applications folder (first entry of $XDG_DATA_DIRS +
// "/applications", by default /usr/local/share/applications), auto-start
// links to the machine-wide autostart folder (first entry of
// $XDG_CONFIG_DIRS + "/autostart", by default /etc/xdg/autostart), and
// desktop links to the desktop of the user who ran sudo ($SUDO_USER) when
// there is one, else root's. The desktop is the one the account's
// user-dirs.dirs names, read as data, when it lies inside the account's
// home, else the home's "Desktop". Reads the environment when created; one
// thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ReplaceFileInFolder.h"

class TShellFolders {
 public:
  // An account's home folder (file-system path) and owner ids.
  struct TAccount {
    std::string Home;
    uid_t Uid = 0;
    gid_t Gid = 0;
  };
  using TAccountLookup = std::function<std::optional<TAccount>(const std::string& name)>;

  // The rules of the running account (root or not); SUDO_USER looked up in
  // the system's user database.
  TShellFolders();
  // The rules given: asRoot for the machine-wide ones, lookup to find the
  // account named by SUDO_USER.
  TShellFolders(bool asRoot, TAccountLookup lookup);

  // The folder (GBK, "/" separated, no trailing "/") of a value name
  // (compared without regard to case), created when missing as a fresh
  // account lacks ~/.config/autostart. Empty for a name without a mapping
  // ("AppData" and the rest) or a folder that cannot be made.
  std::string Folder(const std::string& valueName) const;
  // The same folder without creating it (empty for no mapping).
  std::string Path(const std::string& valueName) const;
  // The folders (GBK) Folder made so far, each parent before its children,
  // so that an uninstall can take away what the install added.
  const std::vector<std::string>& CreatedFolders() const { return Created; }

  // The account that files made in the value name's folder are given to:
  // the sudo user's desktop must not fill with files only root may change.
  // None otherwise.
  std::optional<TFileOwner> Owner(const std::string& valueName) const;
  // A folder (GBK) just made in the value name's folder is given to Owner.
  void HandOver(const std::string& valueName, const std::string& path) const;

  // The account of a user name from the system's user database.
  static std::optional<TAccount> SystemAccount(const std::string& name);

 private:
  std::string Home;
  std::string DataHome;
  std::string ConfigHome;
  bool AsRoot = false;
  std::string MachineData;
  std::string MachineConfig;
  mutable std::vector<std::string> Created;
  // As root under sudo: the user whose desktop receives the desktop links.
  std::optional<TAccount> DesktopOwner;
};
