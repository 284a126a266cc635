// Everything one install run shares: the resources carried by the
// installer, the package description, the wizard's choices, the install log
// and the view that shows progress. The install sequence builds one and
// hands it to each step; a step that fails calls Fail, so that the cause is
// reported and the unattended mode's exit code says so even when the
// sequence goes on.
//
// Windows' folders map to Linux folders: WindowsDir is $KITSETUP_WINDOWS_DIR
// (default /usr/local/share/kitsetup/windows), SystemDir is
// $KITSETUP_SYSTEM_DIR (default /usr/local/share/kitsetup/system). Both are
// given without a trailing "/" (see DefaultWindowsDir/DefaultSystemDir).
// Paths from the environment are UTF-8 there and GBK here, like --dir.
#pragma once

#include <string>
#include <vector>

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
  // The run's private work folder (see TWorkFolder), with a trailing "/":
  // everything the design keeps in the temporary folder lives here.
  std::string TempFolder;
  std::string WindowsDir;
  std::string SystemDir;
  // Set by any step that went wrong; the sequence may still go on.
  bool Failed = false;
  // Icons placed beside branded programs; logged after the designed lines
  // of the install log, so their numbers stay as the uninstaller knows them.
  std::vector<std::string> ProgramIcons{};

  // Marks the run failed and reports the cause (GBK) through the view.
  void Fail(const std::string& cause);
};

// Whether a text the system gave (UTF-8) comes back unchanged from GBK: a
// path that does not is refused rather than changed into another one.
bool CarriesAsGbk(const std::string& utf8);
// The name of the first folder variable of the environment the install
// uses (TMPDIR, HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, KITSETUP_WINDOWS_DIR,
// KITSETUP_SYSTEM_DIR) whose value GBK cannot carry; empty when all can.
std::string UncarriedFolderVariable();

// $TMPDIR (or /tmp) with a trailing "/"; the parent of the work folder.
std::string DefaultTempFolder();
// $KITSETUP_WINDOWS_DIR, else /usr/local/share/kitsetup/windows.
std::string DefaultWindowsDir();
// $KITSETUP_SYSTEM_DIR, else /usr/local/share/kitsetup/system.
std::string DefaultSystemDir();
