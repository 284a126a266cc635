// The wizard window: caption "安装", 539 x 419, eight pages above a 48-pixel
// button bar, never shown as tabs. A thin view over TWizard: it builds the
// designed elements, forwards clicks and keys to the logic and draws what
// the logic holds. It is also the install sequence's view: the sequence runs
// on the window thread inside the click that opens the installing page, and
// ProcessMessages keeps the windows alive meanwhile. Owned by TfMain; window
// thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "installer/TInstallContext.h"
#include "installer/TInstallLog.h"
#include "installer/TInstallView.h"
#include "installer/TWizard.h"
#include "installer/TWizardChoices.h"
#include "installer/WizardRules.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class TResourceStore;
class TfProcess;
struct TPackageInfo;

class TfStep : public QWidget, public TInstallView {
 public:
  // tempFolder: the run's work folder, with a trailing "/".
  TfStep(TResourceStore& store, TPackageInfo& package, const std::string& tempFolder, QWidget* owner);
  ~TfStep() override;

  TWizard& Wizard() { return FWizard; }
  // Hidden by the install sequence for the post-install steps: the
  // background window must not bring it back meanwhile.
  bool HiddenByInstall() const { return FHiddenByInstall; }
  // An accepted close of the wizard.
  std::function<void()> OnClosed;

  void SetStatus(const std::string& text) override;
  void SetPathText(const std::string& text) override;
  void SetOverallMaximum(int maximum) override;
  void SetOverallPosition(int position) override;
  void SetItemPosition(int percent) override;
  void ShowProcessStatus(const std::string& text) override;
  void ProcessMessages() override;
  void SetWizardVisible(bool visible) override;
  int ShowMessage(const std::string& text, unsigned flags, const std::string& caption) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();
  QWidget* CreatePage(TWizard::TPage page);
  QWidget* CreateWelcomePage();
  QWidget* CreateInstallFolderPage();
  QWidget* CreateEditionPage();
  QWidget* CreateTabSelSys();
  QWidget* CreateServerPage();
  QWidget* CreateSummaryPage();
  QWidget* CreateInstallingPage();
  QWidget* CreateFinishPage();
  void CreateButtonBar();
  QWidget* CreateHeaderPage(const std::string& header, const std::string& subHeader);
  QLabel* CreateLabel(QWidget* page, const char* name, const std::string& text, int left, int top);
  QCheckBox* CreateCheckBox(QWidget* page, const char* name, const std::string& caption,
                            TComponentBox TWizardChoices::*box);
  void PlaceComponents();

  void BNextClick();
  void BPreClick();
  void BCancelClick();
  void Button1Click();
  void ShowEdition(TWizardChoices::TEdition edition);
  void CkInsSCClick();
  void CkInsPOSClick();
  void ReadComponents();
  // Draws what the logic holds: page, buttons, summary, check boxes.
  void Sync();

  TInstallLog Log;
  TWizardChoices Choices;
  TInstallContext Context;
  TWizard FWizard;
  TWizardTexts Texts;
  TComponentVisibility Visible;
  bool FHiddenByInstall = false;
  int ShownPage = -1;

  QStackedWidget* Pages = nullptr;
  QPushButton* BPre = nullptr;
  QPushButton* BNext = nullptr;
  QPushButton* BCancel = nullptr;
  QLineEdit* EInstallFolder = nullptr;
  QPushButton* Button1 = nullptr;
  std::vector<std::pair<QRadioButton*, QLabel*>> Editions;  // RNT, RHQ, RSC, RFS with their descriptions
  std::vector<QLabel*> SystemLines;                          // the six description lines of TabSelSys
  std::vector<std::pair<QCheckBox*, TComponentBox TWizardChoices::*>> Components;
  QCheckBox* CkInsSC = nullptr;
  QCheckBox* CkInsPOS = nullptr;
  QCheckBox* ChkAutoRun = nullptr;
  QCheckBox* CkInsMiSvr = nullptr;
  QCheckBox* ChkHC = nullptr;
  QCheckBox* ChkPADMON = nullptr;
  QCheckBox* ChkLineUp = nullptr;
  QCheckBox* ChkKITPRINT = nullptr;
  QCheckBox* CkWmInter = nullptr;
  QLineEdit* ServerIP = nullptr;
  QLineEdit* ServerPort = nullptr;
  QPlainTextEdit* Memo2 = nullptr;
  QLabel* EInstallProcess = nullptr;
  QLabel* LExtractFilesInfo = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QProgressBar* ZipBar = nullptr;
  QCheckBox* ChkRunIt = nullptr;
  TfProcess* Process = nullptr;
};
