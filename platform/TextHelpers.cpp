#include "platform/TextHelpers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// GBK lead bytes; the byte after a lead byte belongs to the same character.
bool IsLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

// Position of the first occurrence of character that is not the second byte
// of a double-byte character; npos when there is none.
size_t FindChar(const std::string& text, char character) {
  for (size_t i = 0; i < text.size(); i += GbkCharLength(text, i)) {
    if (text[i] == character) return i;
  }
  return std::string::npos;
}

bool IsBlank(char c) { return c == ' '; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads 1 to maxDigits decimal digits at position; false when there are none
// or more than maxDigits.
bool ReadNumber(const std::string& text, size_t& position, size_t maxDigits, int& value) {
  size_t start = position;
  value = 0;
  while (position < text.size() && IsDigit(text[position])) {
    if (position - start == maxDigits) return false;
    value = value * 10 + (text[position] - '0');
    ++position;
  }
  return position > start;
}

}  // namespace

std::string Trim(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= 0x20) ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= 0x20) --last;
  return text.substr(first, last - first);
}

std::string Trim(const std::string& text, std::string_view trimmed) {
  const size_t first = text.find_first_not_of(trimmed);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(trimmed) - first + 1);
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

bool StartsText(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

bool ContainsText(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  for (size_t i = 0; i + part.size() <= text.size(); i += GbkCharLength(text, i)) {
    if (SameText(text.substr(i, part.size()), part)) return true;
  }
  return false;
}

std::string LowerCase(std::string text) {
  for (char& c : text) c = LowerAscii(c);
  return text;
}

std::string ExtractField(const std::string& text, char delimiter, int index) {
  size_t start = !text.empty() && text[0] == delimiter ? 1 : 0;
  int field = 0;
  size_t fieldStart = start;
  for (size_t i = start; i < text.size(); i += GbkCharLength(text, i)) {
    if (text[i] != delimiter) continue;
    if (field == index) return text.substr(fieldStart, i - fieldStart);
    ++field;
    fieldStart = i + 1;
  }
  // The last field needs no closing delimiter.
  if (field == index) return text.substr(fieldStart);
  return std::string();
}

size_t GbkCharLength(std::string_view text, size_t position) {
  const bool lead = IsLeadByte(static_cast<unsigned char>(text[position]));
  return lead && position + 1 < text.size() ? 2 : 1;
}

char ByteKind(const std::string& text, size_t position) {
  size_t i = 0;
  while (i < position && i < text.size()) i += GbkCharLength(text, i);
  if (i > position) return 'T';
  if (i < text.size() && IsLeadByte(static_cast<unsigned char>(text[i]))) return 'L';
  return 'S';
}

std::string TextBefore(const std::string& text, char character) {
  size_t at = FindChar(text, character);
  return at == std::string::npos ? std::string() : text.substr(0, at);
}

std::string TextAfter(const std::string& text, char character) {
  size_t at = FindChar(text, character);
  return at == std::string::npos ? text : text.substr(at + 1);
}

std::string ReplaceText(const std::string& oldText, const std::string& newText, const std::string& text) {
  if (oldText.empty()) return text;
  // Letters are compared without case only where oldText holds a single-byte
  // character: a second byte that equals a letter must match exactly, or one
  // Chinese character would match another.
  std::vector<bool> oldTrail(oldText.size(), false);
  for (size_t i = 0; i < oldText.size(); i += GbkCharLength(oldText, i)) {
    if (GbkCharLength(oldText, i) == 2) oldTrail[i + 1] = true;
  }
  auto matchesAt = [&](size_t at) {
    if (at + oldText.size() > text.size()) return false;
    for (size_t k = 0; k < oldText.size(); ++k) {
      char a = text[at + k];
      char b = oldText[k];
      if (oldTrail[k] ? a != b : UpperAscii(a) != UpperAscii(b)) return false;
    }
    return true;
  };
  std::string result;
  result.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (matchesAt(i)) {
      result += newText;
      i += oldText.size();
    } else {
      size_t length = GbkCharLength(text, i);
      result.append(text, i, length);
      i += length;
    }
  }
  return result;
}

bool IsInteger(const std::string& text) {
  if (Trim(text).empty() || text.find('.') != std::string::npos) return false;
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  size_t digitsStart = i;
  int64_t magnitude = 0;
  const int64_t limit = negative ? int64_t{INT32_MAX} + 1 : int64_t{INT32_MAX};
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > limit) return false;
  }
  return i > digitsStart && i == text.size();
}

bool IsFloat(const std::string& text) {
  std::string body = Trim(text, " ");
  size_t i = 0;
  if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
  // from_chars takes no '+'.
  const size_t numberStart = !body.empty() && body[0] == '+' ? 1 : 0;
  // The power of ten of the first digit that is not 0, as far as the
  // mantissa tells it: 2 for "123.4", -3 for "0.0012".
  int64_t leadPower = 0;
  bool nonZero = false;
  size_t mantissaDigits = 0;
  for (; i < body.size() && IsDigit(body[i]); ++i, ++mantissaDigits) {
    if (nonZero) {
      ++leadPower;
    } else if (body[i] != '0') {
      nonZero = true;
    }
  }
  if (i < body.size() && body[i] == '.') {
    for (++i; i < body.size() && IsDigit(body[i]); ++i, ++mantissaDigits) {
      if (!nonZero) {
        --leadPower;
        nonZero = body[i] != '0';
      }
    }
  }
  if (mantissaDigits == 0) return false;
  int64_t exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) negative = body[i++] == '-';
    size_t exponentStart = i;
    // Far beyond any double's range is as good as any larger exponent.
    for (; i < body.size() && IsDigit(body[i]); ++i) {
      exponent = std::min<int64_t>(exponent * 10 + (body[i] - '0'), 100000);
    }
    if (i == exponentStart) return false;
    if (negative) exponent = -exponent;
  }
  if (i != body.size()) return false;
  // The syntax is valid; a value beyond the range of a double is not a number
  // the program can store, one too small for it is stored as 0 or near it.
  // from_chars reads "." as the separator whatever the process locale says.
  double value = 0;
  const auto read = std::from_chars(body.data() + numberStart, body.data() + body.size(), value);
  if (read.ec == std::errc::result_out_of_range) return leadPower + exponent < 0;
  return read.ec == std::errc() && std::isfinite(value);
}

bool IsTime(const std::string& text) {
  std::string body = Trim(text);
  if (body.empty()) return false;
  // An AM or PM marker, before or after the time, limits the hour to 12; which
  // half of the day it names does not change whether the time is valid.
  bool twelveHour = false;
  size_t end = body.size();
  if (end >= 2 && (StartsText(body.substr(end - 2), "AM") || StartsText(body.substr(end - 2), "PM"))) {
    twelveHour = true;
    body = Trim(body.substr(0, end - 2), " ");
  } else if (StartsText(body, "AM") || StartsText(body, "PM")) {
    twelveHour = true;
    body = Trim(body.substr(2), " ");
  }
  size_t i = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  if (!ReadNumber(body, i, 2, hour)) return false;
  if (i >= body.size() || body[i++] != ':' || !ReadNumber(body, i, 2, minute)) return false;
  if (i < body.size()) {
    if (body[i++] != ':' || !ReadNumber(body, i, 2, second)) return false;
    if (i < body.size()) {
      if (body[i++] != '.' || !ReadNumber(body, i, 3, millisecond)) return false;
    }
  }
  if (i != body.size()) return false;
  return hour <= (twelveHour ? 12 : 23) && minute <= 59 && second <= 59 && millisecond <= 999;
}

std::string AddSlash(const std::string& text) {
  std::string result = Trim(text);
  if (!result.empty() && result.back() != '/') result += '/';
  return result;
}
