// The post-install steps of the install sequence: program icons, the
// uninstall entry, the program links and Internet shortcuts, the auto-start
// link and the installed programs' INI settings. Called by the install
// sequence on its own thread, after the payload is extracted.
#pragma once

#include <string>
#include <vector>

class TInstallLog;
class TRegistryStore;
class TShellFolders;
struct TInstallContext;
struct TPackageInfo;
struct TWizardChoices;

enum TShellLocation { slDesktop, slStartMenu, slPrograms, slStartup, slQuickLaunch };

// Brands DINE.exe and DINEPOS.exe in folder (with a trailing "/") with the
// icons "ScIcon" and "PosIcon" of the resource module "OemRes.dll" there.
// Reports nothing; every missing piece skips its icon, and an empty folder
// (no archive handled) skips the step. Icons made go to ctx.ProgramIcons.
void ApplyOemIcons(TInstallContext& ctx, const std::string& folder);
// The same with "ScIcon.ico" and "PosIcon.ico" left in the work folder by
// the branding archive; both are deleted afterwards.
void ApplyPackageIcons(TInstallContext& ctx, const std::string& folder);

// Status popup, uninstall entry, links, auto-start link, program INI files.
// An error that escapes a step ends it: the error is shown through the
// view, ctx.Failed is set and the answer is false, and the caller must then
// not go on with the sequence (no "install.dl", no finish page). True when
// every step ran.
bool CreateShortcutsAndRegister(TInstallContext& ctx);

// A freedesktop link (.desktop file, UTF-8) to target (GBK, full path) in
// the location's folder, or in its sub-folder (one level, created when
// missing). Its name is caption, or target's file name when caption is
// empty; the file is that name with ".desktop" in place of its extension.
// Adds the install-log line of the file on success; false, without a log
// line, when the link cannot be saved. arguments (GBK) follow the program
// on the link's command line.
bool CreateShellLink(const TShellFolders& folders, TInstallLog& log, const std::string& target,
                     const std::string& caption, const std::string& subFolder, TShellLocation location,
                     const std::vector<std::string>& arguments = {});

// The program an install leaves in its folder to remove it again (a copy
// of the installer without its payload), and how it is run for the folder
// (GBK, with a trailing "/"): the "卸载" link and the uninstall entry run it,
// where Windows ran the payload's UnInstall.exe.
inline constexpr char kUninstallProgram[] = "kitsetup";
std::vector<std::string> UninstallArguments(const std::string& installFolder);

// Writes name + ".url" with "[InternetShortcut]" and "URL=" + address (GBK,
// CRLF) into "Desktop", "StartMenu" or "Programs" (without regard to case),
// or its subFolder. Answers the file's full path, or empty for a location
// it does not know; write errors are ignored.
std::string CreateInternetShortcut(const TShellFolders& folders, const std::string& location,
                                   const std::string& name, const std::string& address,
                                   const std::string& subFolder);

// The uninstall entry of the package under HKEY_LOCAL_MACHINE, whose
// UnInstallString runs kUninstallProgram with UninstallArguments; failures
// are ignored. installFolder has a trailing "/".
void RegisterUninstall(TRegistryStore& registry, const TPackageInfo& package, const std::string& installFolder);

// Writes the server, port, database and edition keys into the product
// type's back-office and POS INI files that exist in the install folder.
// Throws std::runtime_error when an existing file cannot be written.
void UpdateProgramIniFiles(const TPackageInfo& package, const TWizardChoices& choices);
