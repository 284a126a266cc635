/*
 * Converts GBK text to and from QString through UTF-8, and builds the wizard's font.
 */
#include "installer/QtText.h"

#include <QStringList>

#include "platform/GbkText.h"

QString ToQText(const std::string& gbk) {
  QString text = QString::fromStdString(GbkToUtf8(gbk));
  // Dropping every CR turns both CR LF and LF CR into one line feed.
  text.remove(QChar(u'\r'));
  return text;
}

std::string FromQText(const QString& text) { return Utf8ToGbk(text.toStdString()); }

QFont SongTiFont(int pixelSize) {
  QFont font;
  QStringList families;
  families << ToQText("宋体") << QStringLiteral("SimSun") << QStringLiteral("WenQuanYi Micro Hei");
  font.setFamilies(families);
  font.setPixelSize(pixelSize);
  return font;
}
