/*
 * Builds the status popup of the post-install steps and changes its text. The constructor fixes
 * the frameless window's size before creating the panel label that covers it. It then centres the
 * window on the wizard's frame using that size. ShowStatus replaces the panel text, and StatusText
 * reads it back as a QString.
 */
#include "installer/TfProcess.h"

#include <QApplication>
#include <QLabel>

#include "qtplatform/QtGbkText.h"

TfProcess::TfProcess(QWidget* wizard, QWidget* owner) : QWidget(owner, Qt::Window | Qt::FramelessWindowHint) {
  setObjectName("TfProcess");
  setFixedSize(228, 71);
  CreatePInfo();
  // Centred on the wizard, which is where the eye was when it went away.
  const QRect area = wizard->frameGeometry();
  move(area.center().x() - width() / 2, area.center().y() - height() / 2);
}

void TfProcess::CreatePInfo() {
  PInfo = new QLabel(GbkToQString("正在更新系统..."), this);
  PInfo->setObjectName("PInfo");
  PInfo->setGeometry(0, 0, 228, 71);
  PInfo->setAlignment(Qt::AlignCenter);
  PInfo->setFrameStyle(QFrame::Panel | QFrame::Raised);
  PInfo->setLineWidth(2);
  PInfo->setAutoFillBackground(true);
}

void TfProcess::ShowStatus(const std::string& text) {
  PInfo->setText(GbkToQString(text));
  QApplication::processEvents();
  PInfo->repaint();
}

QString TfProcess::StatusText() const { return PInfo->text(); }
