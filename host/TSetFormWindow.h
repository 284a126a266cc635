// The settings dialog: a thin Qt view over TfSetForm, which it makes for
// its one showing. Modal over the console window, on the window's thread.
#pragma once

#include <QDialog>

#include "host/TSetFormView.h"
#include "host/TfSetForm.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class TfHubsvc;

class TSetFormWindow : public QDialog, public TSetFormView {
 public:
  TSetFormWindow(TfHubsvc& console, QWidget* consoleWindow);

  void SetFields(const TSetFormFields& fields) override;
  TSetFormFields Fields() const override;
  void FocusPassword() override;
  void SetBusy(bool busy) override;
  void CloseWith(bool ok) override;
  int MessageBox(const std::string& text, unsigned flags, const std::string& caption) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  void CreateGroupBox2();
  void CreateGroupBox1();
  void CreateButtons();

  TfSetForm Logic;
  QComboBox* ESysType = nullptr;
  QComboBox* EAutoDNS = nullptr;
  QLineEdit* EUserName = nullptr;
  QLineEdit* EPassWord = nullptr;
  QCheckBox* EShowConDtl = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QPushButton* BitBtn2 = nullptr;
};
