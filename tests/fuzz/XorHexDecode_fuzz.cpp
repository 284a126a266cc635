// Any text decodes or raises the conversion error, and decoding never reads
// past the text. Every encoding of a non-empty text without the bytes 0 and
// 255 (where the modulo-255 sum is ambiguous) decodes back to it; an empty
// text encodes to the seed alone, which decodes to one byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/StreamErrors.h"
#include "net/XorHex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    XorHexDecode(text, kXorHexKey);
  } catch (const EConvertError&) {
  }
  if (!text.empty() && text.find_first_of(std::string("\0\xFF", 2)) == std::string::npos &&
      XorHexDecode(XorHexEncode(text, kXorHexKey), kXorHexKey) != text) {
    __builtin_trap();
  }
  return 0;
}
