// Conversions at the edges between the system's GBK byte strings and UTF-8
// (terminals, file names, log mirrors). Bytes that do not convert become '?'
// rather than failing, since these texts are only ever shown.
#pragma once

#include <string>

std::string GbkToUtf8(const std::string& gbk);
std::string Utf8ToGbk(const std::string& utf8);

// GBK and UTF-16LE (names and wide strings in binary formats). A unit that
// does not convert becomes '?' (for UTF-16 input: each 2-byte unit, so a
// character the GBK side lacks gives '?' per unit).
std::string GbkToUtf16Le(const std::string& gbk);
std::string Utf16LeToGbk(const std::string& utf16);
