// Text helpers the install steps share.
#pragma once

#include <string>

// The text without blanks and control characters at either end.
std::string TrimText(const std::string& text);
