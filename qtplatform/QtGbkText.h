// The Qt edge of the system's GBK texts: QString (UTF-16) in and out.
#pragma once

#include <QString>

#include <string>

QString GbkToQString(const std::string& gbk);
std::string QStringToGbk(const QString& text);
