// Checks of the texts rmo reads from the command line and from files before
// they go on the wire as GBK. Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <string>

// Whether bytes are well-formed UTF-8 (no overlong lead bytes C0 and C1, no
// lead byte above F4, no sequence cut short).
bool IsUtf8(const std::string& bytes);

// Where bytes stop being GBK text: the offset of the first byte that starts no
// character GBK assigns (a byte that leads no pair, a pair GBK leaves
// unassigned, a lead byte at the end); std::string::npos when all of it is
// GBK.
size_t FirstNonGbkOffset(const std::string& bytes);
