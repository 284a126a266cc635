#include "installer/TfMain.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>

#include "installer/PackageDescription.h"
#include "qtplatform/QtGbkText.h"
#include "installer/TInstallView.h"
#include "installer/TfStep.h"
#include "platform/MessageBox.h"

namespace {

// Before the wizard exists the only thing the start-up can show is the
// error report of a missing description: a message box.
class TStartupView : public TInstallView {
 public:
  void SetStatus(const std::string&) override {}
  void SetPathText(const std::string&) override {}
  void SetOverallMaximum(int) override {}
  void SetOverallPosition(int) override {}
  void SetItemPosition(int) override {}
  void ShowProcessStatus(const std::string&) override {}
  int ShowMessage(const std::string& text, unsigned flags, const std::string& caption) override {
    return PlatformMessageBox(text, flags, caption);
  }
};

}  // namespace

TfMain::TfMain(TResourceStore& store, const std::string& tempFolder)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
  setObjectName("TfMain");
  QPalette colours = palette();
  colours.setColor(QPalette::Window, QColor(0, 64, 128));
  setPalette(colours);
  setAutoFillBackground(true);
  FormCreate(store, tempFolder);
  FStep = new TfStep(store, FPackage, tempFolder, this);
  FStep->OnClosed = [this] {
    WizardClosed = true;
    close();
  };
}

void TfMain::FormCreate(TResourceStore& store, const std::string& tempFolder) {
  setGeometry(QRect(QPoint(0, 0), QGuiApplication::primaryScreen()->geometry().size()));
  TStartupView view;
  FPackage = LoadPackageDescription(store, tempFolder, view);
  CreateBannerText();
  CreateFooterText();
}

void TfMain::CreateBannerText() {
  BannerText = new QLabel(GbkToQString(::BannerText(FPackage)), this);
  BannerText->setObjectName("BannerText");
  QFont font = DesignedFont(29);
  font.setBold(true);
  font.setItalic(true);
  BannerText->setFont(font);
  BannerText->setStyleSheet("color: white");
  BannerText->move(24, 16);
  BannerText->adjustSize();
}

void TfMain::CreateFooterText() {
  FooterText = new QLabel(GbkToQString(::FooterText(FPackage)), this);
  FooterText->setObjectName("FooterText");
  FooterText->setFont(DesignedFont(19));
  FooterText->setStyleSheet("color: white");
  FooterText->adjustSize();
  PlaceFooter();
}

// 10 pixels from the left and bottom edges, also after the screen changed.
void TfMain::PlaceFooter() { FooterText->move(10, height() - 10 - FooterText->height()); }

// Activation comes from a window manager: an X session without one (a
// kiosk) never activates the background window, so it also shows the
// wizard once it is shown itself, when the event loop next runs, which is
// after the background window was mapped and keeps the wizard above it.
bool TfMain::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) ShowWizard();
  if (event->type() == QEvent::Show) QTimer::singleShot(0, this, &TfMain::ShowWizard);
  if (event->type() == QEvent::Resize && FooterText != nullptr) PlaceFooter();
  return QWidget::event(event);
}

// Both ways may come: showing a shown wizard only brings it to the front.
void TfMain::ShowWizard() {
  if (WizardClosed || FStep->HiddenByInstall()) return;
  FStep->show();
  FStep->raise();
  FStep->activateWindow();
}

// The background window ends only with the wizard: any other close request
// becomes the wizard's own, with its question.
void TfMain::closeEvent(QCloseEvent* event) {
  if (!WizardClosed) FStep->close();
  event->setAccepted(WizardClosed);
}
