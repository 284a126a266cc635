#include "installer/PostInstall.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <strings.h>

#include "installer/ExeIcons.h"
#include "installer/InstallSequence.h"
#include "installer/ResourceModule.h"
#include "installer/TInstallContext.h"
#include "installer/TInstallLog.h"
#include "installer/TInstallView.h"
#include "installer/TPackageInfo.h"
#include "installer/TRegistryStore.h"
#include "installer/TShellFolders.h"
#include "installer/TWizardChoices.h"
#include "platform/GbkText.h"
#include "platform/MessageBox.h"
#include "platform/ReplaceFileInFolder.h"
#include "platform/TIniFile.h"
#include "platform/TextHelpers.h"

namespace {

const char kUninstallKey[] = "SOFTWARE\\microsoft\\windows\\currentversion\\uninstall\\";
const char kUninstaller[] = "UnInstall.exe";
// The web administration behind the "rozizoz" Internet shortcut. The
// vendor's host is not ours to know: a name under a reserved domain stands
// for it until the packager sets the real one.
const char kWebAdminAddress[] = "http://www.rozizoz.example/menu/AD/ADLogin.aspx";
const char kWebAdminName[] = "rozizoz";
const auto kStatusPause = std::chrono::milliseconds(100);
// Links, shortcuts and icon files get what the umask leaves of this.
const mode_t kNewFileMode = 0666;

// The pieces of the icon steps: the resource of "OemRes.dll" or the
// branding file in the temporary folder, and the program it brands. The
// programs are the "DINE" ones whatever the product type.
struct TIconTarget {
  const char* Resource;
  const char* IconFile;
  const char* Program;
};
const TIconTarget kIconTargets[] = {
    {"ScIcon", "ScIcon.ico", "DINE.exe"},
    {"PosIcon", "PosIcon.ico", "DINEPOS.exe"},
};

struct TProductFiles {
  const char* Type;
  const char* BackOfficeIni;
  const char* PosIni;
};
const TProductFiles kProductFiles[] = {
    {"DINE", "DINE.ini", "DINEPOS.ini"},
    {"MART", "MART.ini", "MARTPOS.ini"},
    {"PLAY", "PLAY.ini", "PLAYPOS.ini"},
};

// How a link's caption is made.
enum TCaption { cpSimpleName, cpUninstall, cpFixed };

struct TLinkRow {
  TComponentBox TWizardChoices::*Box;  // nullptr: always made
  const char* Program;
  TCaption Caption;
  const char* Text;  // suffix after fAppSimpleName, or the fixed caption
};

struct TProductLinks {
  const char* Type;
  std::vector<TLinkRow> ProgramMenu;
  std::vector<TLinkRow> Desktop;
  bool WebAdmin;
};

const TLinkRow kDineRows[] = {
    {&TWizardChoices::CkInsSC, "DINE.exe", cpSimpleName, "后台"},
    {&TWizardChoices::CkInsPOS, "DINEPOS.exe", cpSimpleName, "前台"},
    {&TWizardChoices::CkInsMiSvr, "MOBILESVC.exe", cpFixed, "移动互联服务程序"},
    {&TWizardChoices::ChkHC, "DISHMARK.exe", cpFixed, "触屏划菜系统"},
    {&TWizardChoices::ChkLineUp, "QUEUECALL.exe", cpFixed, "排队叫号系统"},
    {&TWizardChoices::CkWmInter, "TAKEAWAY.exe", cpFixed, "外卖接单系统"},
    {&TWizardChoices::ChkPADMON, "PADMON.exe", cpFixed, "无线点菜宝监控"},
    {&TWizardChoices::ChkKITPRINT, "KITPRINT.exe", cpFixed, "厨打监控系统"},
};
const TLinkRow kUninstallRow = {nullptr, kUninstaller, cpUninstall, ""};

const std::vector<TProductLinks>& ProductLinks() {
  static const std::vector<TProductLinks> links = {
      {"DINE",
       [] {
         std::vector<TLinkRow> rows(std::begin(kDineRows), std::end(kDineRows));
         rows.push_back(kUninstallRow);
         return rows;
       }(),
       std::vector<TLinkRow>(std::begin(kDineRows), std::end(kDineRows)), true},
      {"MART",
       {{&TWizardChoices::CkInsPOS, "MARTPOS.exe", cpSimpleName, "前台"},
        {&TWizardChoices::CkInsSC, "MART.exe", cpSimpleName, "后台"},
        {&TWizardChoices::CkInsMiSvr, "MOBILESVC.exe", cpFixed, "移动互联服务程序"},
        kUninstallRow},
       {{&TWizardChoices::CkInsSC, "MART.exe", cpSimpleName, "后台"},
        {&TWizardChoices::CkInsPOS, "MARTPOS.exe", cpSimpleName, "前台"},
        {&TWizardChoices::CkInsMiSvr, "MOBILESVC.exe", cpFixed, "移动互联服务程序"}},
       false},
      {"PLAY",
       {{&TWizardChoices::CkInsPOS, "PLAYPOS.exe", cpFixed, "Playwise前台"},
        {&TWizardChoices::CkInsSC, "PLAY.exe", cpFixed, "Playwise后台"},
        kUninstallRow},
       {{&TWizardChoices::CkInsSC, "PLAY.exe", cpFixed, "Playwise后台"},
        {&TWizardChoices::CkInsPOS, "PLAYPOS.exe", cpFixed, "Playwise前台"}},
       false},
  };
  return links;
}

std::string CaptionOf(const TLinkRow& row, const TPackageInfo& package) {
  switch (row.Caption) {
    case cpSimpleName:
      return package.fAppSimpleName + row.Text;
    case cpUninstall:
      return "卸载" + package.fAppName;
    case cpFixed:
      break;
  }
  return row.Text;
}

const char* LocationValue(TShellLocation location) {
  switch (location) {
    case slDesktop:
      return "Desktop";
    case slStartMenu:
      return "Start Menu";
    case slPrograms:
      return "Programs";
    case slStartup:
      return "Startup";
    case slQuickLaunch:
      break;
  }
  // The quick-launch bar has no freedesktop counterpart.
  return "";
}

// A name that stays one entry of its folder: not empty, no "/", not "." or
// "..". Anything else would put a file outside the folder it is meant for.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Text after the last "/", as the target's file name.
std::string FileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The value of a desktop-entry string key: backslashes and line breaks
// escaped as the format requires.
std::string EntryString(const std::string& utf8) {
  std::string text;
  for (const char c : utf8) {
    if (c == '\\') {
      text += "\\\\";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == '\t') {
      text += "\\t";
    } else {
      text += c;
    }
  }
  return text;
}

// The target as one quoted Exec argument: inside the quotes '"', '`', '$'
// and '\' take a backslash, '%' is doubled (field codes), and then the value
// gets the string escapes like every other key.
std::string ExecArgument(const std::string& utf8) {
  std::string quoted = "\"";
  for (const char c : utf8) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return EntryString(quoted);
}

bool FileExists(const std::string& gbkPath) {
  std::error_code error;
  return std::filesystem::is_regular_file(GbkToUtf8(gbkPath), error);
}

// The program's time is noted before and put back after the icon change.
void BrandProgram(const std::string& iconFile, const std::string& program, TInstallContext& ctx) {
  std::chrono::system_clock::time_point time;
  if (!FileWriteTime(program, time)) return;
  if (!ReplaceExeIcon(iconFile, program)) return;
  SetFileWriteTime(program, time);
  // The icon is a file the install added: the uninstaller removes it too.
  const std::string icon = ProgramIconPath(program);
  if (std::find(ctx.ProgramIcons.begin(), ctx.ProgramIcons.end(), icon) == ctx.ProgramIcons.end())
    ctx.ProgramIcons.push_back(icon);
}

void ShowStatus(TInstallView& view, const std::string& text) {
  view.ShowProcessStatus(text);
  view.ProcessMessages();
}

void RemoveFile(const std::string& gbkPath) {
  std::error_code error;
  std::filesystem::remove(GbkToUtf8(gbkPath), error);
}

}  // namespace

// Without an archive handled there is no folder of programs: the current
// directory is nobody's install, so both icon steps then do nothing.
void ApplyOemIcons(TInstallContext& ctx, const std::string& folder) {
  if (folder.empty()) return;
  const std::string module = folder + "OemRes.dll";
  if (!FileExists(module)) return;
  for (const TIconTarget& target : kIconTargets) {
    const std::string iconFile = folder + target.IconFile;
    std::string icon;
    if (ReadModuleResource(module, kRtRcData, target.Resource, icon))
      ReplaceFileInFolder(GbkToUtf8(folder), target.IconFile, icon, kNewFileMode);
    const std::string program = folder + target.Program;
    if (FileExists(program) && FileExists(iconFile)) BrandProgram(iconFile, program, ctx);
    RemoveFile(iconFile);
  }
}

void ApplyPackageIcons(TInstallContext& ctx, const std::string& folder) {
  if (folder.empty()) return;
  for (const TIconTarget& target : kIconTargets) {
    const std::string iconFile = ctx.TempFolder + target.IconFile;
    const std::string program = folder + target.Program;
    if (FileExists(program) && FileExists(iconFile)) BrandProgram(iconFile, program, ctx);
    RemoveFile(iconFile);
  }
}

std::vector<std::string> UninstallArguments(const std::string& installFolder) {
  std::string folder = installFolder;
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return {"--uninstall", "--dir", folder};
}

bool CreateShellLink(const TShellFolders& folders, TInstallLog& log, const std::string& target,
                     const std::string& caption, const std::string& subFolder, TShellLocation location,
                     const std::vector<std::string>& arguments) {
  const std::string name = caption.empty() ? FileNameOf(target) : caption;
  const size_t dot = name.rfind('.');
  const std::string fileName = (dot == std::string::npos ? name : name.substr(0, dot)) + ".desktop";
  if (!IsPlainName(fileName) || (!subFolder.empty() && !IsPlainName(subFolder))) return false;

  std::string folder = folders.Folder(LocationValue(location));
  if (folder.empty()) return false;
  if (!subFolder.empty()) {
    folder += "/" + subFolder;
    std::error_code error;
    if (std::filesystem::create_directory(GbkToUtf8(folder), error)) folders.HandOver(LocationValue(location), folder);
    if (!std::filesystem::is_directory(GbkToUtf8(folder), error)) return false;
  }
  const std::string linkPath = folder + "/" + fileName;

  const size_t slash = target.rfind('/');
  const std::string workFolder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string entry = "[Desktop Entry]\nType=Application\n";
  entry += "Name=" + EntryString(GbkToUtf8(name)) + "\n";
  entry += "Comment=" + EntryString(GbkToUtf8(name)) + "\n";
  entry += "Exec=" + ExecArgument(GbkToUtf8(target));
  for (const std::string& argument : arguments) entry += " " + ExecArgument(GbkToUtf8(argument));
  entry += "\n";
  if (!workFolder.empty()) entry += "Path=" + EntryString(GbkToUtf8(workFolder)) + "\n";
  const std::string icon = ProgramIconPath(target);
  if (FileExists(icon)) entry += "Icon=" + EntryString(GbkToUtf8(icon)) + "\n";

  // Written aside and renamed: a link is either whole or not there, and a
  // link planted in the folder (the sudo user's desktop) is never followed.
  if (!ReplaceFileInFolder(GbkToUtf8(folder), GbkToUtf8(fileName), entry, kNewFileMode,
                           folders.Owner(LocationValue(location))))
    return false;
  log.Add(linkPath, false);
  return true;
}

std::string CreateInternetShortcut(const TShellFolders& folders, const std::string& location,
                                   const std::string& name, const std::string& address,
                                   const std::string& subFolder) {
  const char* value = SameText(location, "Desktop") ? "Desktop"
                      : SameText(location, "StartMenu") ? "Start Menu"
                      : SameText(location, "Programs") ? "Programs"
                                                                       : "";
  std::string folder = *value == '\0' ? std::string() : folders.Folder(value);
  if (folder.empty()) return std::string();
  if (!subFolder.empty()) folder += "/" + subFolder;
  const std::string path = folder + "/" + name + ".url";
  // A name or sub-folder that would leave the folder is not written; the
  // path is still answered, as for any other write that fails.
  if (!IsPlainName(name + ".url") || (!subFolder.empty() && !IsPlainName(subFolder))) return path;
  std::error_code error;
  if (std::filesystem::create_directory(GbkToUtf8(folder), error)) folders.HandOver(value, folder);
  ReplaceFileInFolder(GbkToUtf8(folder), GbkToUtf8(name + ".url"), "[InternetShortcut]\r\nURL=" + address + "\r\n",
                      kNewFileMode, folders.Owner(value));
  return path;
}

void RegisterUninstall(TRegistryStore& registry, const TPackageInfo& package, const std::string& installFolder) {
  // Without a name the values would land on the uninstall key itself.
  if (package.fAppName.empty()) return;
  const std::string key = kUninstallKey + package.fAppName;
  registry.WriteString(TRegistryStore::HKEY_LOCAL_MACHINE, key, "Displayname", "卸载" + package.fAppName);
  std::string command = "\"" + installFolder + kUninstallProgram + "\"";
  for (const std::string& argument : UninstallArguments(installFolder)) {
    command += argument.rfind("--", 0) == 0 ? " " + argument : " \"" + argument + "\"";
  }
  registry.WriteString(TRegistryStore::HKEY_LOCAL_MACHINE, key, "UnInstallString", command);
}

void UpdateProgramIniFiles(const TPackageInfo& package, const TWizardChoices& choices) {
  const std::string folder = InstallFolderWithSlash(choices.InstallFolder);
  for (const TProductFiles& product : kProductFiles) {
    if (package.fAppType != product.Type) continue;
    if (choices.CkInsSC.Checked && FileExists(folder + product.BackOfficeIni)) {
      TIniFile ini(folder + product.BackOfficeIni);
      ini.WriteString("DBINFO", "ServerName", choices.ServerIP);
      ini.WriteString("DBINFO", "ServerPort", choices.ServerPort);
      ini.WriteString("DBINFO", "DatabaseName", product.Type);
      ini.WriteString("APPINFO", "InstallType", EditionCode(choices.Edition));
    }
    if (choices.CkInsPOS.Checked && FileExists(folder + product.PosIni)) {
      TIniFile ini(folder + product.PosIni);
      ini.WriteString("ConnInfo", "SCHost", choices.ServerIP);
      ini.WriteString("ConnInfo", "SCPort", choices.ServerPort);
      ini.WriteString("ConnInfo", "SCDatabase", product.Type);
      ini.WriteString("PosInfo", "DefineCashier", "");
      ini.WriteString("PosInfo", "ShiftMoney", "");
    }
  }
}

bool CreateShortcutsAndRegister(TInstallContext& ctx) {
  const TPackageInfo& package = ctx.Package;
  const TWizardChoices& choices = ctx.Choices;
  const std::string folder = InstallFolderWithSlash(choices.InstallFolder);
  try {
    // The view has the popup; it shows each text at once.
    ShowStatus(ctx.View, "正在更新系统...");
    ShowStatus(ctx.View, "正在注册系统信息...");
    std::this_thread::sleep_for(kStatusPause);
    TRegistryStore registry;
    std::error_code missing;
    const bool storeExisted = std::filesystem::exists(GbkToUtf8(registry.Root()), missing);
    RegisterUninstall(registry, package, folder);
    // A store the entry made goes again with the entry.
    if (!storeExisted && std::filesystem::is_directory(GbkToUtf8(registry.Root()), missing))
      ctx.Log.AddCreatedFolder(registry.Root());

    ShowStatus(ctx.View, "正在建立程序快捷方式...");
    std::this_thread::sleep_for(kStatusPause);
    const TShellFolders folders;
    for (const TProductLinks& product : ProductLinks()) {
      if (package.fAppType != product.Type) continue;
      for (const TLinkRow& row : product.ProgramMenu) {
        if (row.Box != nullptr && !(choices.*row.Box).Checked) continue;
        if (row.Caption == cpUninstall) {
          // UnInstall.exe is a Windows program: the link removes the
          // install with the installer's copy left in the folder.
          CreateShellLink(folders, ctx.Log, folder + kUninstallProgram, CaptionOf(row, package), package.fAppName,
                          slPrograms, UninstallArguments(folder));
        } else {
          CreateShellLink(folders, ctx.Log, folder + row.Program, CaptionOf(row, package), package.fAppName,
                          slPrograms);
        }
      }
      if (product.WebAdmin) {
        ctx.Log.Add(CreateInternetShortcut(folders, "Programs", kWebAdminName, kWebAdminAddress, package.fAppName),
                    false);
      }
      for (const TLinkRow& row : product.Desktop) {
        if (row.Box != nullptr && !(choices.*row.Box).Checked) continue;
        CreateShellLink(folders, ctx.Log, folder + row.Program, CaptionOf(row, package), "", slDesktop);
      }
      if (product.WebAdmin) {
        ctx.Log.Add(CreateInternetShortcut(folders, "Desktop", kWebAdminName, kWebAdminAddress, ""), false);
      }
    }
    if (choices.ChkAutoRun.Checked) {
      CreateShellLink(folders, ctx.Log, folder + package.fAppExe1, package.fAppName, "", slStartup);
    }
    // Shell folders a fresh account lacked go again with the install.
    for (const std::string& made : folders.CreatedFolders()) ctx.Log.AddCreatedFolder(made);
    UpdateProgramIniFiles(package, choices);

    ShowStatus(ctx.View, "正在完成系统安装.");
    std::this_thread::sleep_for(kStatusPause);
  } catch (const std::exception& error) {
    ctx.Failed = true;
    ctx.View.ShowMessage(error.what(), mb::kOk | mb::kIconError, "安装程序");
    return false;
  }
  return true;
}
