// Conversions at the edges between the system's GBK byte strings and UTF-8
// (terminals, file names, log mirrors), and the checks of which of the two a
// text from outside is. Bytes that do not convert become '?' rather than
// failing, since these texts are only ever shown. Safe on any thread.
#pragma once

#include <cstddef>
#include <string>

std::string GbkToUtf8(const std::string& gbk);
std::string Utf8ToGbk(const std::string& utf8);

// GBK and UTF-16LE (names and wide strings in binary formats). A unit that
// does not convert becomes '?' (for UTF-16 input: each 2-byte unit, so a
// character the GBK side lacks gives '?' per unit).
std::string GbkToUtf16Le(const std::string& gbk);
std::string Utf16LeToGbk(const std::string& utf16);

// Whether bytes are well-formed UTF-8 (no overlong lead bytes C0 and C1, no
// lead byte above F4, no sequence cut short).
bool IsUtf8(const std::string& bytes);

// Where bytes stop being GBK text: the offset of the first byte that starts no
// character GBK assigns (a byte that leads no pair, a pair GBK leaves
// unassigned, a lead byte at the end); std::string::npos when all of it is
// GBK.
size_t FirstNonGbkOffset(const std::string& bytes);
