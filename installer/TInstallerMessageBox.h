// The installer's message-box back end (its boxes store their breaks as
// LF CR, which it shows as line breaks): a modal QMessageBox
// with the caption, buttons, icon and default button the style flags ask
// for. Installed by the program once its QApplication exists; boxes are
// shown on the window thread only.
#pragma once

#include "platform/MessageBox.h"

class TInstallerMessageBox : public TMessageBoxBackend {
 public:
  int Show(const std::string& text, unsigned flags, const std::string& caption) override;
};
