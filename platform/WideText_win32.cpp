#include "platform/WideText.h"

#include <windows.h>

#include "platform/GbkText.h"

std::wstring Utf8ToWide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string WideToUtf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int size = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

// Through the GBK conversion of every system, so that a text converts here
// exactly as it does in a file or on a terminal.
std::wstring GbkToWide(const std::string& gbk) {
  const std::string utf16 = GbkToUtf16Le(gbk);
  std::wstring wide(utf16.size() / 2, L'\0');
  for (size_t i = 0; i < wide.size(); ++i) {
    wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(utf16[2 * i]) |
                                   static_cast<unsigned char>(utf16[2 * i + 1]) << 8);
  }
  return wide;
}

std::string WideToGbk(const std::wstring& wide) {
  std::string utf16(wide.size() * 2, '\0');
  for (size_t i = 0; i < wide.size(); ++i) {
    utf16[2 * i] = static_cast<char>(wide[i] & 0xFF);
    utf16[2 * i + 1] = static_cast<char>(wide[i] >> 8);
  }
  return Utf16LeToGbk(utf16);
}
