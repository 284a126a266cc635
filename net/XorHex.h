// The keyed text codec of logins, server-information requests and the
// directory registration: a random seed byte, then each byte added to the
// running value modulo 255 and xored with the key, all as hexadecimal digits.
#pragma once

#include <string>

// The key both sides use.
inline constexpr const char* kXorHexKey = "Zorpex";

// 2 + 2n uppercase hexadecimal digits; a random seed makes each call differ.
std::string XorHexEncode(const std::string& text, const std::string& key);
// Accepts either case. Throws EConvertError when the first two characters
// are not a hexadecimal pair; a later invalid pair repeats the previous value.
// A zero byte comes back as 255.
std::string XorHexDecode(const std::string& text, const std::string& key);
