// Texts for the Windows API's wide calls: file-system names (UTF-8, as the
// layers above hand them to the operating system) and the system's GBK texts
// as UTF-16. Used by the Windows halves of the platform layer only. Broken
// UTF-8 becomes U+FFFD, which names no file; GBK converts as GbkText.h says.
// Any thread.
#pragma once

#include <string>

std::wstring Utf8ToWide(const std::string& utf8);
std::string WideToUtf8(const std::wstring& wide);

std::wstring GbkToWide(const std::string& gbk);
std::string WideToGbk(const std::wstring& wide);
