#include "qtplatform/QtGbkText.h"

#include <QStringList>

#include "platform/GbkText.h"

QString GbkToQString(const std::string& gbk) {
  QString text = QString::fromStdString(GbkToUtf8(gbk));
  text.remove(QChar(u'\r'));
  return text;
}

std::string QStringToGbk(const QString& text) { return Utf8ToGbk(text.toStdString()); }

QFont DesignedFont(int pixelSize) {
  QFont font;
  font.setFamilies({GbkToQString("宋体"), QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei")});
  font.setPixelSize(pixelSize);
  return font;
}
