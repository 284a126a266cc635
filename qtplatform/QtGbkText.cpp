#include "qtplatform/QtGbkText.h"

#include "platform/GbkText.h"

QString GbkToQString(const std::string& gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }

std::string QStringToGbk(const QString& text) { return Utf8ToGbk(text.toStdString()); }
