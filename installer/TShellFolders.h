// The user's shell folders, looked up by the value names of the Windows
// "Shell Folders" key and mapped to the freedesktop folders: "Desktop" is
// the user's desktop folder, "Programs" and "Start Menu" the applications
// menu folder, "Startup" the autostart folder. Reads the environment when
// created; one thread.
#pragma once

#include <string>

class TShellFolders {
 public:
  TShellFolders();

  // The folder (GBK, "/" separated, no trailing "/") of a value name
  // (compared without regard to case), created when missing as a fresh
  // account lacks ~/.config/autostart. Empty for a name without a mapping
  // ("AppData" and the rest) or a folder that cannot be made.
  std::string Folder(const std::string& valueName) const;

 private:
  std::string Home;
  std::string DataHome;
  std::string ConfigHome;
};
