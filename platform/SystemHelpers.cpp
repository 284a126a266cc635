#include "platform/SystemHelpers.h"

#include "platform/MessageBox.h"

bool IsWinNT() { return true; }

int ShowMessageBox(const std::string& text, unsigned flags, const std::string& caption) {
  return PlatformMessageBox(text, flags, caption);
}

void ShowWarning(const std::string& text) { ShowMessageBox(text, mb::kOk | mb::kIconWarning, "警告"); }

void ShowInfo(const std::string& text) { ShowMessageBox(text, mb::kOk | mb::kIconInformation, "提示"); }
