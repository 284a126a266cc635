#include "qtplatform/TQtMessageBox.h"

#include <QApplication>
#include <QPushButton>
#include <QThread>

#include <vector>

#include "qtplatform/QtGbkText.h"

namespace {

QMessageBox::Icon IconOf(unsigned flags) {
  switch (flags & 0xF0) {
    case mb::kIconError: return QMessageBox::Critical;
    case mb::kIconQuestion: return QMessageBox::Question;
    case mb::kIconWarning: return QMessageBox::Warning;
    case mb::kIconInformation: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

// The buttons in Windows' order with the captions a Chinese Windows gives
// them, each with the identifier it answers.
struct TButton {
  QMessageBox::StandardButton Standard;
  const char* Text;
  int Id;
};

std::vector<TButton> ButtonsOf(unsigned flags) {
  switch (flags & 0x0F) {
    case mb::kYesNo: return {{QMessageBox::Yes, "是(&Y)", mb::kIdYes}, {QMessageBox::No, "否(&N)", mb::kIdNo}};
    case mb::kOkCancel:
      return {{QMessageBox::Ok, "确定", mb::kIdOk}, {QMessageBox::Cancel, "取消", mb::kIdCancel}};
    default: return {{QMessageBox::Ok, "确定", mb::kIdOk}};
  }
}

}  // namespace

std::unique_ptr<QMessageBox> TQtMessageBox::Build(const std::string& text, unsigned flags,
                                                  const std::string& caption, QWidget* parent) {
  auto box = std::make_unique<QMessageBox>(parent);
  box->setWindowTitle(GbkToQString(caption));
  box->setText(GbkToQString(text));
  box->setTextFormat(Qt::PlainText);
  box->setIcon(IconOf(flags));
  const std::vector<TButton> buttons = ButtonsOf(flags);
  for (const TButton& button : buttons) box->addButton(button.Standard)->setText(GbkToQString(button.Text));
  const size_t defaultIndex = (flags & mb::kDefaultButton2) != 0 && buttons.size() > 1 ? 1 : 0;
  box->setDefaultButton(buttons[defaultIndex].Standard);
  // Escape and the title bar's close answer like Windows: the cancelling
  // button, or the only one.
  box->setEscapeButton(buttons.back().Standard);
  return box;
}

int TQtMessageBox::Show(const std::string& text, unsigned flags, const std::string& caption) {
  QCoreApplication* application = QCoreApplication::instance();
  if (application != nullptr && QThread::currentThread() != application->thread()) {
    // A thread other than the window's (the listener reporting a socket
    // error) must not wait for the operator: the window's thread may be
    // waiting for it to end. The box is shown there; the caller goes on
    // with the default button.
    QMetaObject::invokeMethod(
        application, [text, flags, caption] { ShowModal(text, flags, caption); }, Qt::QueuedConnection);
    return DefaultButton(flags);
  }
  return ShowModal(text, flags, caption);
}

int TQtMessageBox::ShowModal(const std::string& text, unsigned flags, const std::string& caption) {
  std::unique_ptr<QMessageBox> box = Build(text, flags, caption, QApplication::activeWindow());
  box->exec();
  const QAbstractButton* pressed = box->clickedButton();
  for (const TButton& button : ButtonsOf(flags)) {
    if (pressed == box->button(button.Standard)) return button.Id;
  }
  return DefaultButton(flags);
}
