// Everything one install run shares: the resources carried by the
// installer, the package description, the wizard's choices, the install log
// and the view that shows progress. The install sequence builds one and
// hands it to each step; a step that fails sets Failed so the unattended
// mode can report it in its exit code even when the sequence goes on.
//
// Windows' folders map to Linux folders: WindowsDir is $KITSETUP_WINDOWS_DIR
// (default /usr/local/share/kitsetup/windows), SystemDir is
// $KITSETUP_SYSTEM_DIR (default /usr/local/share/kitsetup/system). Both are
// given without a trailing "/" (see DefaultWindowsDir/DefaultSystemDir).
#pragma once

#include <string>

class TResourceStore;
class TInstallLog;
class TInstallView;
struct TPackageInfo;
struct TWizardChoices;

struct TInstallContext {
  TResourceStore& Resources;
  TPackageInfo& Package;
  TWizardChoices& Choices;
  TInstallLog& Log;
  TInstallView& View;
  // The temporary folder, with a trailing "/" ($TMPDIR or /tmp).
  std::string TempFolder;
  std::string WindowsDir;
  std::string SystemDir;
  // Set by any step that went wrong; the sequence may still go on.
  bool Failed = false;
};

// $TMPDIR (or /tmp) with a trailing "/".
std::string DefaultTempFolder();
// $KITSETUP_WINDOWS_DIR, else /usr/local/share/kitsetup/windows.
std::string DefaultWindowsDir();
// $KITSETUP_SYSTEM_DIR, else /usr/local/share/kitsetup/system.
std::string DefaultSystemDir();
