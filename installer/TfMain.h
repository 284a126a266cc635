// The background window: no border or caption, the whole screen in
// RGB(0,64,128), the banner and the footer of the package. It loads the
// package description when created, creates the wizard TfStep, shows it
// modally once the background window is on the screen and again each time
// it becomes active, and closes when the wizard's close is accepted. Window
// thread only.
#pragma once

#include <QWidget>
#include <string>

#include "installer/TPackageInfo.h"

class QLabel;
class TResourceStore;
class TfStep;

class TfMain : public QWidget {
 public:
  // tempFolder: the run's work folder, with a trailing "/".
  TfMain(TResourceStore& store, const std::string& tempFolder);

  TfStep* Step() const { return FStep; }
  const TPackageInfo& Package() const { return FPackage; }

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate(TResourceStore& store, const std::string& tempFolder);
  void CreateBannerText();
  void CreateFooterText();
  void PlaceFooter();
  void ShowWizard();

  TPackageInfo FPackage;
  QLabel* BannerText = nullptr;
  QLabel* FooterText = nullptr;
  TfStep* FStep = nullptr;
  bool WizardClosed = false;
};
