// The installer program: with a display, the background window and the
// wizard; with --silent, unattended: the same install sequence with the
// choices of the command line. With --uninstall it removes the install of
// a folder again (the copy an install leaves in its folder runs so).
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>

#include "installer/InstallSequence.h"
#include "installer/PackageDescription.h"
#include "qtplatform/QtGbkText.h"
#include "installer/TConsoleInstallView.h"
#include "installer/TInstallContext.h"
#include "installer/TInstallLog.h"
#include "installer/TRegistryStore.h"
#include "installer/TResourceStore.h"
#include "installer/TShellFolders.h"
#include "installer/TUninstaller.h"
#include "qtplatform/TQtMessageBox.h"
#include "installer/TWizard.h"
#include "installer/TWizardChoices.h"
#include "installer/TWorkFolder.h"
#include "installer/TfMain.h"
#include "installer/TfStep.h"
#include "installer/WizardRules.h"
#include "platform/GbkText.h"
#include "platform/MessageBox.h"
#include "platform/ProgramVersion.h"
#include "platform/TextHelpers.h"

extern char** environ;

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// A run ended by a signal exits as a shell reports one: 128 + its number.
constexpr int kSignalExitBase = 128;

void PrintUtf8(std::FILE* stream, const std::string& gbk) {
  const std::string text = GbkToUtf8(gbk) + "\n";
  std::fwrite(text.data(), 1, text.size(), stream);
}

constexpr const char* kUsage =
    "Usage: kitsetup                 (on a desktop: the installation wizard)\n"
    "       kitsetup --silent --dir DIR [--edition NT|HQ|SC|FS]\n"
    "           [--components sc,pos,autorun,mobile,padmon,kitprint,dishmark,lineup,takeaway]\n"
    "           [--server HOST] [--run] [--force]\n"
    "       kitsetup --uninstall --dir DIR [--silent]\n"
    "       kitsetup --help | --version\n"
    "--force installs into an existing folder that is not empty and holds no earlier install.\n"
    "--uninstall removes what the install into DIR wrote and has not changed since, its links and\n"
    "its uninstall entry; it keeps and lists settings files, the database, changed and other files.\n"
    "Without --silent, on a desktop, it asks first and shows the result. Exit: 0 removed,\n"
    "1 not all removed (the causes listed), 3 nothing installed in DIR.";

int Usage(const std::string& problem) {
  if (!problem.empty()) PrintUtf8(stderr, problem);
  PrintUtf8(stderr, "Without a display the installer cannot show its windows; install unattended.");
  PrintUtf8(stderr, kUsage);
  return kExitUsage;
}

// One "kitsetup: " line on standard error: cause is GBK, utf8Detail (a
// path as the system gave it, which GBK may not carry) is printed as is.
int Refuse(int exitCode, const std::string& cause, const std::string& utf8Detail = "") {
  const std::string text = "kitsetup: " + GbkToUtf8(cause) + utf8Detail + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  return exitCode;
}

bool HasControlCharacter(const std::string& value) {
  for (const char c : value)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

struct TOptions {
  bool Silent = false;
  bool Run = false;
  bool Force = false;
  bool Help = false;
  bool Uninstall = false;
  std::string Dir;
  std::string Edition = "NT";
  std::string Components;
  std::string Server = "127.0.0.1";
};

bool ParseOptions(int argc, char** argv, TOptions& options, std::string& problem) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& target) {
      if (i + 1 >= argc) {
        problem = arg + " needs a value";
        return false;
      }
      target = argv[++i];
      return true;
    };
    if (arg == "--help") {
      options.Help = true;
      return true;
    }
    if (arg == "--silent") options.Silent = true;
    else if (arg == "--run") options.Run = true;
    else if (arg == "--force") options.Force = true;
    else if (arg == "--uninstall") options.Uninstall = true;
    else if (arg == "--dir") { if (!value(options.Dir)) return false; }
    else if (arg == "--edition") { if (!value(options.Edition)) return false; }
    else if (arg == "--components") { if (!value(options.Components)) return false; }
    else if (arg == "--server") { if (!value(options.Server)) return false; }
    else {
      problem = "Unknown option " + arg;
      return false;
    }
  }
  if (options.Uninstall) {
    if (!options.Dir.empty()) return true;
    problem = "--uninstall needs --dir";
    return false;
  }
  if (!options.Silent) return false;
  if (options.Dir.empty()) {
    problem = "--silent needs --dir";
    return false;
  }
  return true;
}

// Ticks the boxes as a user can: back office and POS with their rules, and
// any box back office enables, whether back office stays ticked or not (the
// wizard keeps a box that back office disabled checked, and it counts).
// Refused: a box hidden for the product type, and auto-run without POS,
// which the wizard clears whenever POS is unticked.
bool ApplyComponents(const std::string& list, const TComponentVisibility& visible, TWizardChoices& choices,
                     std::string& problem) {
  // Names are matched without regard to case.
  std::vector<std::string> names;
  std::stringstream stream(LowerCase(list));
  for (std::string name; std::getline(stream, name, ',');)
    if (!name.empty()) names.push_back(name);
  auto has = [&names](const char* name) {
    for (const auto& n : names)
      if (n == name) return true;
    return false;
  };
  choices.CkInsSC.Checked = has("sc");
  ApplyBackOfficeRule(choices);
  choices.CkInsPOS.Checked = has("pos");
  ApplyPosRule(choices);
  const std::map<std::string, std::pair<TComponentBox*, bool>> others = {
      {"autorun", {&choices.ChkAutoRun, true}},
      {"mobile", {&choices.CkInsMiSvr, true}},
      {"padmon", {&choices.ChkPADMON, visible.ChkPADMON}},
      {"kitprint", {&choices.ChkKITPRINT, visible.ChkKITPRINT}},
      {"dishmark", {&choices.ChkHC, visible.ChkHC}},
      {"lineup", {&choices.ChkLineUp, visible.ChkLineUp}},
      {"takeaway", {&choices.CkWmInter, visible.CkWmInter}},
  };
  for (const auto& name : names) {
    if (name == "sc" || name == "pos") continue;
    const auto found = others.find(name);
    if (found == others.end()) {
      problem = "Unknown component " + name;
      return false;
    }
    auto [box, shown] = found->second;
    if (!shown) {
      problem = "Component " + name + " is not offered for this product";
      return false;
    }
    if (box == &choices.ChkAutoRun && !box->Enabled) {
      problem = HasSystemSelected(choices) ? "Component autorun needs pos" : kNoSystemMessage;
      return false;
    }
    box->Checked = true;
  }
  return true;
}

bool ApplyEdition(const std::string& code, const TComponentVisibility& visible, TWizardChoices& choices) {
  if (SameText(code, "NT")) choices.Edition = TWizardChoices::RNT;
  else if (SameText(code, "HQ")) choices.Edition = TWizardChoices::RHQ;
  else if (SameText(code, "SC")) choices.Edition = TWizardChoices::RSC;
  else if (SameText(code, "FS") && visible.RFS) choices.Edition = TWizardChoices::RFS;
  else return false;
  return true;
}

// Finish with the run box ticked: start the back-office program, not
// waiting for it; a failure is ignored.
void StartProgram(const std::string& gbkPath) {
  const std::string path = GbkToUtf8(gbkPath);
  std::vector<char> arg(path.begin(), path.end());
  arg.push_back('\0');
  char* argv[] = {arg.data(), nullptr};
  pid_t pid = 0;
  posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
}

// Whether Qt can open a display: an X or Wayland session, or a platform
// named explicitly (QApplication would end the program without one).
bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// Unattended installs go only where nothing is lost: a folder that is a
// file or cannot be written is refused before anything starts, and so is an
// existing folder that holds files but no earlier install (its install.dl)
// unless --force says so (the wizard asks there); the root folder never.
// Answers 0 when the folder may be used, else the exit code after the line.
int CheckInstallFolder(const std::string& gbkFolder, bool force) {
  namespace fs = std::filesystem;
  const fs::path folder(GbkToUtf8(gbkFolder));
  std::error_code failed;
  fs::path existing = folder;
  while (!fs::exists(fs::symlink_status(existing, failed)) && existing.has_relative_path())
    existing = existing.parent_path();
  if (!fs::is_directory(existing, failed)) {
    if (existing == folder) return Refuse(kExitUsage, "the install folder is a file: ", existing.string());
    return Refuse(kExitUsage, "the install folder cannot be made, a file is in its place: ", existing.string());
  }
  if (access(existing.c_str(), W_OK) != 0) {
    if (existing == folder) return Refuse(kExitUsage, "the install folder is read-only: ", existing.string());
    return Refuse(kExitUsage, "the install folder cannot be made in a read-only folder: ", existing.string());
  }
  if (existing != folder) return 0;
  if (fs::equivalent(folder, "/", failed)) return Refuse(kExitUsage, "refusing to install into the root folder /");
  // Only a regular install.dl marks an earlier install: a link to a file
  // elsewhere, a pipe or a folder of that name is no install of this one.
  if (force || fs::is_empty(folder, failed) || fs::is_regular_file(fs::symlink_status(folder / "install.dl", failed)))
    return 0;
  return Refuse(kExitUsage, "the install folder is not empty and holds no earlier install (install.dl); "
                            "add --force to install into it anyway: ",
                folder.string());
}

// kitsetup --uninstall: on a desktop unless --silent, a question first and
// the result in a message box; otherwise the result on the terminal.
int RunUninstall(int argc, char** argv, const TOptions& options) {
  const std::string folder = InstallFolderOf(Utf8ToGbk(options.Dir));
  if (folder.empty()) return Refuse(kExitUsage, "--uninstall needs --dir");
  std::unique_ptr<QApplication> app;
  if (!options.Silent && HasDisplay()) {
    app = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(GbkToQString("安装程序"));
    SetMessageBoxBackend(std::make_shared<TQtMessageBox>());
  }
  TRegistryStore registry;
  const TShellFolders folders;
  TUninstaller uninstaller(folder, folders, registry);
  if (app && uninstaller.HasInstallation() &&
      PlatformMessageBox("确定要卸载 " + uninstaller.AppName() + " 吗？",
                         mb::kYesNo | mb::kIconQuestion | mb::kDefaultButton2, "卸载") != mb::kIdYes) {
    return Refuse(kExitFailed, "卸载已取消。");
  }
  const TUninstaller::TResult result = uninstaller.Run();
  const std::string report = UninstallReport(folder, uninstaller.AppName(), result);
  if (app) {
    PlatformMessageBox(report, mb::kOk | (result.ExitCode() == 0 ? mb::kIconInformation : mb::kIconWarning), "卸载");
  } else {
    PrintUtf8(result.ExitCode() == 0 ? stdout : stderr, report);
  }
  return result.ExitCode();
}

int RunWindows(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(GbkToQString("安装程序"));
  SetMessageBoxBackend(std::make_shared<TQtMessageBox>());
  // As unattended: a folder GBK cannot carry is refused, not changed, and a
  // damaged installer file is said to be one before anything is made.
  const std::string variable = UncarriedFolderVariable();
  if (!variable.empty()) {
    PlatformMessageBox("$" + variable + " holds characters outside GBK, which the installer cannot carry.",
                       mb::kOk | mb::kIconError, "安装程序");
    return kExitUsage;
  }
  if (TResourceStore::Self().Damaged()) {
    PlatformMessageBox("the installer file is damaged (cut short or with bytes added); obtain it again",
                       mb::kOk | mb::kIconError, "安装程序");
    return kExitFailed;
  }
  std::unique_ptr<TWorkFolder> workFolder;
  try {
    workFolder = TWorkFolder::Create(DefaultTempFolder());
  } catch (const std::exception& error) {
    PlatformMessageBox(error.what(), mb::kOk | mb::kIconError, "安装程序");
    return kExitFailed;
  }
  TResourceStore store = TResourceStore::Self();
  TfMain background(store, workFolder->Path());
  background.Step()->Wizard().StartProgram = StartProgram;
  background.show();
  return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  if (PrintVersionWhenAsked(argc, argv, "kitsetup")) return 0;
  TOptions options;
  std::string problem;
  if (!ParseOptions(argc, argv, options, problem)) {
    if (argc == 1 && HasDisplay()) return RunWindows(argc, argv);
    return Usage(problem);
  }
  // A line break would start new lines in the settings files and the
  // install log written from these values.
  for (const auto& [name, value] : {std::pair<const char*, const std::string&>{"--dir", options.Dir},
                                    {"--edition", options.Edition},
                                    {"--components", options.Components},
                                    {"--server", options.Server}})
    if (HasControlCharacter(value)) return Refuse(kExitUsage, std::string(name) + " holds a control character");
  if (options.Help) {
    PrintUtf8(stdout, kUsage);
    return 0;
  }
  if (options.Uninstall) {
    if (!CarriesAsGbk(options.Dir))
      return Refuse(kExitUsage, "--dir holds characters outside GBK, which the installer cannot carry: ", options.Dir);
    return RunUninstall(argc, argv, options);
  }
  // Signals end the run from here on through the view's progress steps,
  // which unwind the install and remove what it had begun.
  TConsoleInstallView::CatchInterrupts();

  // Paths are carried as GBK; one that does not come back unchanged would
  // put the install, the links or the work folder somewhere else.
  if (!CarriesAsGbk(options.Dir))
    return Refuse(kExitUsage, "--dir holds characters outside GBK, which the installer cannot carry: ", options.Dir);
  const std::string variable = UncarriedFolderVariable();
  if (!variable.empty())
    return Refuse(kExitUsage, "$" + variable + " holds characters outside GBK, which the installer cannot carry: ",
                  std::getenv(variable.c_str()));

  TConsoleInstallView view(stdout, stderr);
  const std::string installFolder = InstallFolderOf(Utf8ToGbk(options.Dir));
  if (installFolder.empty()) {
    view.ShowMessage(kFolderMissingMessage, mb::kOk | mb::kIconWarning, "提示");
    return kExitUsage;
  }
  TResourceStore store = TResourceStore::Self();
  if (store.Damaged())
    return Refuse(kExitFailed, "the installer file is damaged (cut short or with bytes added); obtain it again");
  if (const int refused = CheckInstallFolder(installFolder, options.Force); refused != 0) return refused;

  // Everything the design keeps in the temporary folder goes into a folder
  // of this run's own, removed with all in it on every way out.
  std::unique_ptr<TWorkFolder> workFolder;
  try {
    workFolder = TWorkFolder::Create(DefaultTempFolder());
  } catch (const std::exception& error) {
    view.ReportFailure(error.what());
    return kExitFailed;
  }
  TPackageInfo package = LoadPackageDescription(store, workFolder->Path(), view);
  if (package.DescriptionPath.empty())
    return Refuse(kExitFailed, "this program carries no package description; make an installer with kitpack");

  TWizardChoices choices;
  const TComponentVisibility visible = ApplyProductType(package.fAppType, choices);
  choices.InstallFolder = installFolder;
  choices.ServerIP = Utf8ToGbk(options.Server);
  if (!ApplyEdition(options.Edition, visible, choices)) return Usage("Edition " + options.Edition + " is not offered");
  if (!ApplyComponents(options.Components, visible, choices, problem)) return Usage(problem);

  int exitCode = kExitFailed;
  if (!HasSystemSelected(choices)) {
    view.ShowMessage(kNoSystemMessage, mb::kOk | mb::kIconWarning, "提示");
  } else {
    PrintUtf8(stdout, ComposeWizardTexts(package).InstallingMsg);
    PrintUtf8(stdout, SummaryText(choices));
    TInstallLog log;
    TInstallContext ctx{store, package, choices, log, view, workFolder->Path(), DefaultWindowsDir(),
                        DefaultSystemDir()};
    TSequenceEnd end = TSequenceEnd::Stopped;
    try {
      end = RunInstallSequence(ctx);
    } catch (const TInstallInterrupted& interrupted) {
      // The entry being written was abandoned with its temporary file; the
      // work folder goes as main returns.
      return Refuse(kSignalExitBase + interrupted.Signal,
                    "安装被信号 " + std::to_string(interrupted.Signal) + " 中断，未完成。");
    }
    if (end == TSequenceEnd::Completed && !ctx.Failed) {
      PrintUtf8(stdout, ComposeWizardTexts(package).FinishInstallMsg1);
      exitCode = 0;
    } else if (end == TSequenceEnd::Completed) {
      // The causes went to standard error as they happened.
      view.ReportFailure("安装未全部完成，原因见上。");
    }
    if (end == TSequenceEnd::Completed && options.Run)
      StartProgram(InstallFolderWithSlash(choices.InstallFolder) + package.fAppExe);
  }
  return exitCode;
}
