// What the settings dialog shows, as its logic (TfSetForm) tells it: the
// fields, the focus, message boxes and the dialog's end. The Qt dialog and
// tests implement it. Console's thread only.
#pragma once

#include <string>

// The dialog's fields as values: SysType a code ("DINE", "MART", "PLAY"),
// AutoDNS "Y" or "N"; texts GBK.
struct TSetFormFields {
  std::string SysType;
  std::string AutoDNS;
  std::string UserName;
  std::string Password;
  bool ShowConDtl = false;
};

class TSetFormView {
 public:
  virtual ~TSetFormView() = default;

  virtual void SetFields(const TSetFormFields& fields) = 0;
  virtual TSetFormFields Fields() const = 0;
  virtual void FocusPassword() = 0;
  // While a start of the service runs the dialog takes no second save and
  // cannot be closed.
  virtual void SetBusy(bool busy) = 0;
  // Ends the modal dialog with the OK (true) or cancel result.
  virtual void CloseWith(bool ok) = 0;
  // texts GBK, flags and answer as platform/MessageBox.h.
  virtual int MessageBox(const std::string& text, unsigned flags, const std::string& caption) = 0;
};
