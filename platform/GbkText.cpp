#include "platform/GbkText.h"

#include <iconv.h>

#include <cerrno>

namespace {

// Converts input; a sequence that does not convert (invalid, or a character
// the target lacks) becomes replacement and conversion goes on one input unit
// further (unit = 1 byte for GBK, 2 for UTF-16).
std::string Convert(const std::string& input, const char* to, const char* from, size_t unit = 1,
                    const std::string& replacement = "?") {
  iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) return input;
  std::string output;
  output.reserve(input.size() * 2);
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  char buffer[4096];
  while (inLeft > 0) {
    char* out = buffer;
    size_t outLeft = sizeof buffer;
    size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
    output.append(buffer, out);
    if (result == static_cast<size_t>(-1) && errno != E2BIG) {
      // An invalid or truncated sequence: show one replacement and go on after it.
      output += replacement;
      size_t skip = inLeft < unit ? inLeft : unit;
      in += skip;
      inLeft -= skip;
      iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(converter);
  return output;
}

}  // namespace

std::string GbkToUtf8(const std::string& gbk) { return Convert(gbk, "UTF-8", "GBK"); }

std::string Utf8ToGbk(const std::string& utf8) { return Convert(utf8, "GBK", "UTF-8"); }

std::string GbkToUtf16Le(const std::string& gbk) {
  return Convert(gbk, "UTF-16LE", "GBK", 1, std::string("?\0", 2));
}

std::string Utf16LeToGbk(const std::string& utf16) { return Convert(utf16, "GBK", "UTF-16LE", 2); }
