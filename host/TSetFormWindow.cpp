#include "host/TSetFormWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include "platform/MessageBox.h"
#include "qtplatform/QtGbkText.h"

namespace {

// The designed outer size less Windows' single border and caption.
constexpr int kOuterWidth = 379, kOuterHeight = 224;
constexpr int kFrameWidth = 5, kFrameHeight = 28;

void Label(QWidget* parent, const char* gbkText, int left, int top) {
  auto* label = new QLabel(GbkToQString(gbkText), parent);
  label->move(left, top + 2);
  label->adjustSize();
}

QComboBox* Choice(QWidget* parent, const char* name, const QRect& geometry,
                  std::initializer_list<std::pair<const char*, const char*>> items) {
  auto* choice = new QComboBox(parent);
  choice->setObjectName(name);
  choice->setGeometry(geometry);
  for (const auto& [text, value] : items) choice->addItem(GbkToQString(text), QString::fromLatin1(value));
  return choice;
}

// The value of the chosen item; nothing chosen reads as empty.
std::string ValueOf(const QComboBox* choice) { return choice->currentData().toString().toStdString(); }

void Choose(QComboBox* choice, const std::string& value) {
  choice->setCurrentIndex(choice->findData(QString::fromStdString(value)));
}

}  // namespace

TSetFormWindow::TSetFormWindow(TfHubsvc& console, QWidget* consoleWindow)
    : QDialog(consoleWindow, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      Logic(console, *this) {
  setObjectName("fSetForm");
  setWindowTitle(GbkToQString("远程服务设置"));
  setFixedSize(kOuterWidth - kFrameWidth, kOuterHeight - kFrameHeight);
  CreateGroupBox2();
  CreateGroupBox1();
  CreateButtons();
}

void TSetFormWindow::CreateGroupBox2() {
  auto* group = new QGroupBox(GbkToQString("基本设置"), this);
  group->setObjectName("GroupBox2");
  group->setGeometry(7, 3, 354, 86);
  Label(group, "系统类型", 24, 24);
  ESysType = Choice(group, "ESysType", {80, 24, 97, 18},
                    {{"餐饮服务", "DINE"}, {"商业流通", "MART"}, {"休闲娱乐", "PLAY"}});
  Label(group, "自助解析", 186, 24);
  EAutoDNS = Choice(group, "EAutoDNS", {242, 24, 97, 18}, {{"启用", "Y"}, {"关闭", "N"}});
  Label(group, "服务用户", 24, 56);
  EUserName = new QLineEdit(group);
  EUserName->setObjectName("EUserName");
  EUserName->setGeometry(80, 56, 97, 18);
  EUserName->setReadOnly(true);
  QPalette shaded = EUserName->palette();
  shaded.setColor(QPalette::Base, palette().color(QPalette::Window));
  EUserName->setPalette(shaded);
  Label(group, "服务密码", 186, 56);
  EPassWord = new QLineEdit(group);
  EPassWord->setObjectName("EPassWord");
  EPassWord->setGeometry(242, 56, 97, 18);
  EPassWord->setEchoMode(QLineEdit::Password);
}

void TSetFormWindow::CreateGroupBox1() {
  auto* group = new QGroupBox(this);
  group->setObjectName("GroupBox1");
  group->setGeometry(8, 96, 353, 57);
  EShowConDtl = new QCheckBox(GbkToQString("显示连接明细"), group);
  EShowConDtl->setObjectName("EShowConDtl");
  EShowConDtl->setGeometry(16, 16, 97, 17);
  // The designed width is Windows' for 12-pixel "宋体"; the stand-in font
  // needs a little more.
  EShowConDtl->resize(std::max(97, EShowConDtl->sizeHint().width()), 17);
}

void TSetFormWindow::CreateButtons() {
  BitBtn1 = new QPushButton(GbkToQString("保存(&S)"), this);
  BitBtn1->setObjectName("BitBtn1");
  BitBtn1->setGeometry(168, 160, 75, 25);
  BitBtn2 = new QPushButton(GbkToQString("取消(&C)"), this);
  BitBtn2->setObjectName("BitBtn2");
  BitBtn2->setGeometry(264, 160, 75, 25);
  // Enter in a field is not a save: Windows' buttons here are not default.
  for (QPushButton* button : {BitBtn1, BitBtn2}) button->setAutoDefault(false);
  connect(BitBtn1, &QPushButton::clicked, this, [this] { Logic.BitBtn1Click(); });
  connect(BitBtn2, &QPushButton::clicked, this, [this] { Logic.BitBtn2Click(); });
}

void TSetFormWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;
  // Centred on the console.
  if (const QWidget* console = parentWidget()) move(console->geometry().center() - rect().center());
  Logic.FormShow();
}

void TSetFormWindow::reject() {
  if (Logic.CanClose()) QDialog::reject();
}

void TSetFormWindow::SetFields(const TSetFormFields& fields) {
  Choose(ESysType, fields.SysType);
  Choose(EAutoDNS, fields.AutoDNS);
  EUserName->setText(GbkToQString(fields.UserName));
  EPassWord->setText(GbkToQString(fields.Password));
  EShowConDtl->setChecked(fields.ShowConDtl);
}

TSetFormFields TSetFormWindow::Fields() const {
  return {ValueOf(ESysType), ValueOf(EAutoDNS), QStringToGbk(EUserName->text()), QStringToGbk(EPassWord->text()),
          EShowConDtl->isChecked()};
}

void TSetFormWindow::FocusPassword() { EPassWord->setFocus(); }

void TSetFormWindow::SetBusy(bool busy) {
  BitBtn1->setEnabled(!busy);
  BitBtn2->setEnabled(!busy);
}

void TSetFormWindow::CloseWith(bool ok) { done(ok ? QDialog::Accepted : QDialog::Rejected); }

int TSetFormWindow::MessageBox(const std::string& text, unsigned flags, const std::string& caption) {
  return PlatformMessageBox(text, flags, caption);
}
