#include "platform/GbkText.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>

namespace {

// GBK is the system's code page 936.
constexpr UINT kGbkCodePage = 936;

enum class TEncoding { Gbk, Utf8, Utf16Le };

// Code page 936 gives the pairs GBK leaves to users, and the lone byte FF,
// characters of the private use area; GBK assigns them nothing, so they do
// not convert either way.
bool IsPrivateUse(wchar_t unit) { return unit >= 0xE000 && unit <= 0xF8FF; }

bool HasPrivateUse(const std::wstring& wide) { return std::any_of(wide.begin(), wide.end(), IsPrivateUse); }

bool IsHighSurrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(wchar_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The bytes from data as UTF-16; nothing when any of them does not convert.
std::optional<std::wstring> Decode(TEncoding from, const char* data, size_t size) {
  if (size == 0) return std::wstring();
  if (from == TEncoding::Utf16Le) {
    if (size % 2 != 0) return std::nullopt;
    std::wstring wide(size / 2, L'\0');
    for (size_t i = 0; i < wide.size(); ++i) {
      wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(data[2 * i]) |
                                     static_cast<unsigned char>(data[2 * i + 1]) << 8);
    }
    // A surrogate is a character only in a pair.
    for (size_t i = 0; i < wide.size(); ++i) {
      if (IsHighSurrogate(wide[i]) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1])) {
        ++i;
      } else if (IsHighSurrogate(wide[i]) || IsLowSurrogate(wide[i])) {
        return std::nullopt;
      }
    }
    return wide;
  }
  const UINT codePage = from == TEncoding::Gbk ? kGbkCodePage : CP_UTF8;
  const int length = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, data, static_cast<int>(size), nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, data, static_cast<int>(size), wide.data(), length);
  if (from == TEncoding::Gbk && HasPrivateUse(wide)) return std::nullopt;
  return wide;
}

// wide in the target encoding; nothing when a character does not convert
// (a GBK character must be a single ASCII byte or a pair).
std::optional<std::string> Encode(TEncoding to, const std::wstring& wide) {
  if (wide.empty()) return std::string();
  if (to == TEncoding::Utf16Le) {
    std::string bytes(wide.size() * 2, '\0');
    for (size_t i = 0; i < wide.size(); ++i) {
      bytes[2 * i] = static_cast<char>(wide[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<char>(wide[i] >> 8);
    }
    return bytes;
  }
  const bool toGbk = to == TEncoding::Gbk;
  if (toGbk && HasPrivateUse(wide)) return std::nullopt;
  const UINT codePage = toGbk ? kGbkCodePage : CP_UTF8;
  // The UTF-8 converter takes no default character; code page 936 says
  // whether it had to use one instead of choosing a look-alike.
  const DWORD flags = toGbk ? WC_NO_BEST_FIT_CHARS : WC_ERR_INVALID_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* usedDefaultOut = toGbk ? &usedDefault : nullptr;
  const int size = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(codePage, flags, wide.data(), size, nullptr, 0, nullptr, usedDefaultOut);
  if (length <= 0 || usedDefault) return std::nullopt;
  std::string bytes(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(codePage, flags, wide.data(), size, bytes.data(), length, nullptr, usedDefaultOut);
  return bytes;
}

// How many bytes the unit starting at data[at] claims: a GBK lead byte and
// its second byte, a UTF-8 sequence by its lead byte, a UTF-16 unit or pair.
size_t UnitLength(TEncoding from, const std::string& data, size_t at) {
  const auto lead = static_cast<unsigned char>(data[at]);
  switch (from) {
    case TEncoding::Gbk: return lead >= 0x81 && lead <= 0xFE ? 2 : 1;
    case TEncoding::Utf8: return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    case TEncoding::Utf16Le: {
      const bool high = at + 1 < data.size() && (static_cast<unsigned char>(data[at + 1]) & 0xFC) == 0xD8;
      return high ? 4 : 2;
    }
  }
  return 1;
}

// Converts input; a unit that does not convert (invalid, cut short, or a
// character the target lacks) becomes replacement and conversion goes on
// one step further (a byte for GBK and UTF-8 input, 2 bytes for UTF-16), so
// that broken text reads the same on every platform.
std::string Convert(const std::string& input, TEncoding from, TEncoding to, const std::string& replacement = "?") {
  // Most texts convert whole.
  if (const std::optional<std::wstring> wide = Decode(from, input.data(), input.size())) {
    if (std::optional<std::string> whole = Encode(to, *wide)) return *whole;
  }
  const size_t step = from == TEncoding::Utf16Le ? 2 : 1;
  std::string output;
  output.reserve(input.size() * 2);
  for (size_t at = 0; at < input.size();) {
    const size_t length = UnitLength(from, input, at);
    std::optional<std::string> converted;
    if (length <= input.size() - at) {
      const std::optional<std::wstring> wide = Decode(from, input.data() + at, length);
      if (wide) converted = Encode(to, *wide);
    }
    if (converted) {
      output += *converted;
      at += length;
    } else {
      output += replacement;
      at += std::min(step, input.size() - at);
    }
  }
  return output;
}

}  // namespace

std::string GbkToUtf8(const std::string& gbk) { return Convert(gbk, TEncoding::Gbk, TEncoding::Utf8); }

std::string Utf8ToGbk(const std::string& utf8) { return Convert(utf8, TEncoding::Utf8, TEncoding::Gbk); }

std::string GbkToUtf16Le(const std::string& gbk) {
  return Convert(gbk, TEncoding::Gbk, TEncoding::Utf16Le, std::string("?\0", 2));
}

std::string Utf16LeToGbk(const std::string& utf16) { return Convert(utf16, TEncoding::Utf16Le, TEncoding::Gbk); }
