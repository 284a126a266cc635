/*
 * Turns Windows-style style flags into a modal QMessageBox: the icon comes from the 0xF0 bits, the
 * button set from the 0x0F bits and the default from kDefaultButton2, and it answers with the
 * Windows id of the pressed button.
 */
#include "installer/TInstallerMessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <vector>

#include "installer/QtText.h"

namespace {

QMessageBox::Icon IconOf(unsigned flags) {
  // Only the icon bits are compared; any other value in them shows no icon.
  switch (flags & 0xF0u) {
    case mb::kIconError: return QMessageBox::Critical;
    case mb::kIconQuestion: return QMessageBox::Question;
    case mb::kIconWarning: return QMessageBox::Warning;
    case mb::kIconInformation: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

}  // namespace

int TInstallerMessageBox::Show(const std::string& text, unsigned flags, const std::string& caption) {
  QMessageBox box(IconOf(flags), ToQText(caption), ToQText(text), QMessageBox::NoButton,
                  QApplication::activeWindow());
  struct TButton {
    QPushButton* Button;
    int Id;
  };
  std::vector<TButton> buttons;
  // Windows' own captions with their access keys, in Windows' order.
  auto add = [&](const char* gbkCaption, QMessageBox::ButtonRole role, int id) {
    buttons.push_back({box.addButton(ToQText(gbkCaption), role), id});
  };
  // Any button set other than Yes/No or OK/Cancel falls back to a lone OK.
  switch (flags & 0x0Fu) {
    case mb::kYesNo:
      add("是(&Y)", QMessageBox::YesRole, mb::kIdYes);
      add("否(&N)", QMessageBox::NoRole, mb::kIdNo);
      break;
    case mb::kOkCancel:
      add("确定", QMessageBox::AcceptRole, mb::kIdOk);
      add("取消", QMessageBox::RejectRole, mb::kIdCancel);
      break;
    default:
      add("确定", QMessageBox::AcceptRole, mb::kIdOk);
      break;
  }
  // Asking for the second button as default on a one-button box keeps the first, since index 1
  // would be out of range.
  const size_t defaultIndex = (flags & mb::kDefaultButton2) != 0 && buttons.size() > 1 ? 1 : 0;
  box.setDefaultButton(buttons[defaultIndex].Button);
  // Esc and the close box answer as Windows does: Cancel or No where the
  // box has one, otherwise its only button.
  box.setEscapeButton(buttons.back().Button);
  box.exec();
  for (const auto& button : buttons)
    if (box.clickedButton() == button.Button) return button.Id;
  // When no listed button was clicked, answer as the escape button does, with the last one.
  return buttons.back().Id;
}
