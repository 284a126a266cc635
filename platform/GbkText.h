// Conversions at the edges between the system's GBK byte strings and UTF-8
// (terminals, file names, log mirrors). Bytes that do not convert become '?'
// rather than failing, since these texts are only ever shown.
#pragma once

#include <string>

std::string GbkToUtf8(const std::string& gbk);
std::string Utf8ToGbk(const std::string& utf8);
