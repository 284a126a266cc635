// The Qt edge of the system's GBK texts: what a widget shows is converted
// here and nowhere else. Stored line breaks (CR LF, and LF CR in the
// wizard's messages) become Qt's single line feed.
#pragma once

#include <QFont>
#include <QString>
#include <string>

QString ToQText(const std::string& gbk);
std::string FromQText(const QString& text);

// The designed font "宋体" at a pixel size. Where it is missing, Qt falls
// back to the CJK font the setup script installs, named here so the
// fallback does not depend on the font configuration's guess.
QFont SongTiFont(int pixelSize);
