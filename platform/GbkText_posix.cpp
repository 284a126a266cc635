#include "platform/GbkText.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace {

// One converter per direction and thread, reset before each use: opening a
// converter looks up the character-set modules, which costs more than
// converting a name or a line.
class TConverter {
 public:
  TConverter(const char* to, const char* from) : Handle(iconv_open(to, from)) {}
  ~TConverter() {
    if (Valid()) iconv_close(Handle);
  }
  TConverter(const TConverter&) = delete;
  TConverter& operator=(const TConverter&) = delete;

  bool Valid() const { return Handle != reinterpret_cast<iconv_t>(-1); }
  iconv_t Reset() {
    iconv(Handle, nullptr, nullptr, nullptr, nullptr);
    return Handle;
  }

 private:
  iconv_t Handle;
};

TConverter& ConverterFor(const char* to, const char* from) {
  thread_local TConverter gbkToUtf8("UTF-8", "GBK");
  thread_local TConverter utf8ToGbk("GBK", "UTF-8");
  thread_local TConverter gbkToUtf16("UTF-16LE", "GBK");
  thread_local TConverter utf16ToGbk("GBK", "UTF-16LE");
  const std::string target = to;
  if (target == "UTF-8") return gbkToUtf8;
  if (target == "UTF-16LE") return gbkToUtf16;
  return std::string(from) == "UTF-8" ? utf8ToGbk : utf16ToGbk;
}

// Converts input; a sequence that does not convert (invalid, or a character
// the target lacks) becomes replacement and conversion goes on one input unit
// further (unit = 1 byte for GBK, 2 for UTF-16).
std::string Convert(const std::string& input, const char* to, const char* from, size_t unit = 1,
                    const std::string& replacement = "?") {
  TConverter& cached = ConverterFor(to, from);
  if (!cached.Valid()) return input;
  iconv_t converter = cached.Reset();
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
  return output;
}

}  // namespace

std::string GbkToUtf8(const std::string& gbk) { return Convert(gbk, "UTF-8", "GBK"); }

std::string Utf8ToGbk(const std::string& utf8) { return Convert(utf8, "GBK", "UTF-8"); }

std::string GbkToUtf16Le(const std::string& gbk) {
  // Names and texts of the result sets are mostly ASCII, which GBK keeps
  // as it is: those widen without the converter.
  if (std::all_of(gbk.begin(), gbk.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string wide(gbk.size() * 2, '\0');
    for (size_t i = 0; i < gbk.size(); ++i) wide[2 * i] = gbk[i];
    return wide;
  }
  return Convert(gbk, "UTF-16LE", "GBK", 1, std::string("?\0", 2));
}

std::string Utf16LeToGbk(const std::string& utf16) { return Convert(utf16, "GBK", "UTF-16LE", 2); }
