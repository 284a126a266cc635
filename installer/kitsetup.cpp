// The installer program: with a display, the background window and the
// wizard; with --silent, unattended: the same install sequence with the
// choices of the command line.
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>

#include "installer/InstallSequence.h"
#include "installer/PackageDescription.h"
#include "qtplatform/QtGbkText.h"
#include "installer/TConsoleInstallView.h"
#include "installer/TInstallContext.h"
#include "installer/TInstallLog.h"
#include "installer/TResourceStore.h"
#include "qtplatform/TQtMessageBox.h"
#include "installer/TWizard.h"
#include "installer/TWizardChoices.h"
#include "installer/TWorkFolder.h"
#include "installer/TfMain.h"
#include "installer/TfStep.h"
#include "installer/WizardRules.h"
#include "platform/GbkText.h"
#include "platform/MessageBox.h"

extern char** environ;

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void PrintUtf8(std::FILE* stream, const std::string& gbk) {
  const std::string text = GbkToUtf8(gbk) + "\n";
  std::fwrite(text.data(), 1, text.size(), stream);
}

int Usage(const std::string& problem) {
  if (!problem.empty()) PrintUtf8(stderr, problem);
  PrintUtf8(stderr,
            "Without a display the installer cannot show its windows; install unattended with:\n"
            "  kitsetup --silent --dir DIR [--edition NT|HQ|SC|FS]\n"
            "           [--components sc,pos,autorun,mobile,padmon,kitprint,dishmark,lineup,takeaway]\n"
            "           [--server HOST] [--run]");
  return kExitUsage;
}

struct TOptions {
  bool Silent = false;
  bool Run = false;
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
    if (arg == "--silent") options.Silent = true;
    else if (arg == "--run") options.Run = true;
    else if (arg == "--dir") { if (!value(options.Dir)) return false; }
    else if (arg == "--edition") { if (!value(options.Edition)) return false; }
    else if (arg == "--components") { if (!value(options.Components)) return false; }
    else if (arg == "--server") { if (!value(options.Server)) return false; }
    else {
      problem = "Unknown option " + arg;
      return false;
    }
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
  std::vector<std::string> names;
  std::stringstream stream(list);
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
  if (code == "NT") choices.Edition = TWizardChoices::RNT;
  else if (code == "HQ") choices.Edition = TWizardChoices::RHQ;
  else if (code == "SC") choices.Edition = TWizardChoices::RSC;
  else if (code == "FS" && visible.RFS) choices.Edition = TWizardChoices::RFS;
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

int RunWindows(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(GbkToQString("安装程序"));
  SetMessageBoxBackend(std::make_shared<TQtMessageBox>());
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
  TOptions options;
  std::string problem;
  if (!ParseOptions(argc, argv, options, problem)) {
    if (argc == 1 && HasDisplay()) return RunWindows(argc, argv);
    return Usage(problem);
  }

  TConsoleInstallView view(stdout, stderr);
  const std::string installFolder = InstallFolderOf(Utf8ToGbk(options.Dir));
  if (installFolder.empty()) {
    view.ShowMessage(kFolderMissingMessage, mb::kOk | mb::kIconWarning, "提示");
    return kExitUsage;
  }
  // Everything the design keeps in the temporary folder goes into a folder
  // of this run's own, removed with all in it on every way out.
  std::unique_ptr<TWorkFolder> workFolder;
  try {
    workFolder = TWorkFolder::Create(DefaultTempFolder());
  } catch (const std::exception& error) {
    view.ReportFailure(error.what());
    return kExitFailed;
  }
  TResourceStore store = TResourceStore::Self();
  TPackageInfo package = LoadPackageDescription(store, workFolder->Path(), view);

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
    const TSequenceEnd end = RunInstallSequence(ctx);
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
