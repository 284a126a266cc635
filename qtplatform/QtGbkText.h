// The Qt edge of the system's GBK texts: QString (UTF-16) in and out, and
// the designed font.
#pragma once

#include <QFont>
#include <QString>

#include <string>

// Stored line breaks (CR LF, and LF CR in the installer's messages) become
// Qt's single line feed.
QString GbkToQString(const std::string& gbk);
std::string QStringToGbk(const QString& text);

// The designed font "宋体" at a pixel size. Linux desktops seldom have it:
// the CJK font the setup script installs stands in, named here so the
// fallback does not depend on the font configuration's guess.
QFont DesignedFont(int pixelSize);
