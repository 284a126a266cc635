// The settings dialog's logic: fills its fields from the console, and on
// save proves the chosen HQ database, decides whether the service must be
// (re)started, copies the fields into the console and starts it. Made by
// the dialog's view for one showing; borrows the console and the view.
// Console's thread only.
#pragma once

#include <memory>

#include "host/TSetFormView.h"

class TfHubsvc;

class TfSetForm {
 public:
  TfSetForm(TfHubsvc& console, TSetFormView& view);
  TfSetForm(const TfSetForm&) = delete;
  TfSetForm& operator=(const TfSetForm&) = delete;

  void FormShow();
  // Save. A start of the service it asks for ends later, when the console
  // hears its result; the dialog stays busy until then.
  void BitBtn1Click();
  void BitBtn2Click();
  // Whether a close by the title bar may end the dialog (not while a start
  // runs).
  bool CanClose() const { return !Starting; }

 private:
  void StartFinished(const std::string& result);

  TfHubsvc& Console;
  TSetFormView& View;
  bool Starting = false;
  // Lets a start's result that comes after the dialog ended fall on nobody.
  std::shared_ptr<int> Alive = std::make_shared<int>(0);
};
