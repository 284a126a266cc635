// The message-box back end of a desktop session: a QMessageBox with the
// caption, text, buttons, icon and default button the style flags name,
// modal over the active window. Boxes asked for on another thread are shown
// on the application's thread while the asking thread goes on with the
// default button.
#pragma once

#include <QMessageBox>

#include <memory>
#include <string>

#include "platform/MessageBox.h"

class TQtMessageBox : public TMessageBoxBackend {
 public:
  // text and caption GBK; Windows' "\r\n" pairs become line breaks.
  static std::unique_ptr<QMessageBox> Build(const std::string& text, unsigned flags, const std::string& caption,
                                            QWidget* parent);

  int Show(const std::string& text, unsigned flags, const std::string& caption) override;

 private:
  // On the application's thread.
  static int ShowModal(const std::string& text, unsigned flags, const std::string& caption);
};
