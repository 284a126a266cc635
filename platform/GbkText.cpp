#include "platform/GbkText.h"

#include <cstddef>
#include <string>

namespace {

// Conversion turns what GBK does not assign into '?', so only GBK text
// comes back from Unicode unchanged.
bool RoundTrips(const std::string& gbk) { return Utf8ToGbk(GbkToUtf8(gbk)) == gbk; }

// The offset in line of its first byte that starts no GBK character, or npos.
size_t FirstNonGbkInLine(const std::string& line) {
  for (size_t at = 0; at < line.size();) {
    if (static_cast<unsigned char>(line[at]) < 0x80 || RoundTrips(line.substr(at, 1))) {
      ++at;
    } else if (at + 1 < line.size() && RoundTrips(line.substr(at, 2))) {
      at += 2;
    } else {
      return at;
    }
  }
  return std::string::npos;
}

}  // namespace

bool IsUtf8(const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    size_t length = 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
    } else if (lead >= 0x80) {
      return false;
    }
    if (at + length > bytes.size()) return false;
    for (size_t i = 1; i < length; ++i) {
      if ((static_cast<unsigned char>(bytes[at + i]) & 0xC0) != 0x80) return false;
    }
    at += length;
  }
  return true;
}

size_t FirstNonGbkOffset(const std::string& bytes) {
  if (RoundTrips(bytes)) return std::string::npos;
  // A line break is never part of a GBK character: the lines are checked
  // alone, then the characters of the first line that fails.
  for (size_t lineStart = 0; lineStart < bytes.size();) {
    const size_t lineBreak = bytes.find('\n', lineStart);
    const size_t lineEnd = lineBreak == std::string::npos ? bytes.size() : lineBreak;
    const std::string line = bytes.substr(lineStart, lineEnd - lineStart);
    if (!RoundTrips(line)) return lineStart + FirstNonGbkInLine(line);
    lineStart = lineEnd + 1;
  }
  return std::string::npos;
}
