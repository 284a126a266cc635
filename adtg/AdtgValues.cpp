/*
 * Converts decimals, date-times and GUIDs between database text and the ADTG wire forms. Decimals
 * pass through TExactDecimal: ParseExactDecimal or ExactDecimalOf normalises a value to digits and
 * a power of ten. ScaledDigits rounds that to a column's scale, and PutMagnitudeBytes packs the
 * digits into 16 little-endian bytes. MagnitudeText turns a magnitude of any length back into
 * text. Date-times are parsed into TDateTimeParts and rounded via a day count from DaysFromCivil
 * and CivilFromDays, and GUIDs move between text and the Windows byte layout.
 */
#include "adtg/AdtgValues.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace {

// A GCC/Clang 128-bit integer, wide enough for any 38-digit magnitude.
__extension__ typedef unsigned __int128 TUint128;

// Trim strips only spaces and tabs, so a surrounding newline makes each parser here reject the
// text.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly count digits at text[at].
bool Digits(std::string_view text, size_t at, size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (!IsDigit(text[i])) return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr int64_t kNanosecondsPerDay = 86400LL * 1000000000LL;

// Gregorian leap rule: 2000 is leap, 1900 is not. Month must be 1 to 12.
int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

// Example: " -012.3400e2" collects digits "0123400", 4 of them after the point, with exponent 2.
// Stripping one leading and two trailing zeros gives Digits "1234" and Exponent 2 + 2 - 4 = 0,
// that is -1234.
std::optional<TExactDecimal> ParseExactDecimal(std::string_view text) {
  text = Trim(text);
  TExactDecimal result;
  size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) result.Negative = text[at++] == '-';
  std::string digits;
  size_t fractionDigits = 0;
  bool point = false;
  for (; at < text.size(); ++at) {
    char c = text[at];
    if (IsDigit(c)) {
      digits += c;
      if (point) ++fractionDigits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // A lone sign or point has no digits and is rejected; "5." and ".5" are accepted.
  if (digits.empty()) return std::nullopt;
  long exponent = 0;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    size_t start = at;
    // Exponents beyond a million only ever overflow or round to zero, so
    // they are clamped there.
    for (; at < text.size() && IsDigit(text[at]); ++at) {
      if (exponent < 1000000) exponent = exponent * 10 + (text[at] - '0');
    }
    if (at == start) return std::nullopt;
    if (negative) exponent = -exponent;
  }
  // Any leftover character, as in "1,000" or "12abc", rejects the text.
  if (at != text.size()) return std::nullopt;
  size_t firstNonZero = digits.find_first_not_of('0');
  // Every zero, signed or not, comes back as the empty canonical zero with Negative false.
  if (firstNonZero == std::string::npos) return TExactDecimal{};
  digits.erase(0, firstNonZero);
  size_t lastNonZero = digits.find_last_not_of('0');
  // Trailing zeros move into the exponent, so 1200 becomes Digits "12", Exponent 2.
  exponent += static_cast<long>(digits.size() - 1 - lastNonZero);
  digits.erase(lastNonZero + 1);
  result.Digits = std::move(digits);
  result.Exponent = exponent - static_cast<long>(fractionDigits);
  return result;
}

std::optional<TExactDecimal> ExactDecimalOf(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  char text[64];
  // to_chars without a format writes the shortest round-trip text, so 0.1 gives Digits "1",
  // Exponent -1 rather than its longer binary expansion.
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return ParseExactDecimal(std::string_view(text, static_cast<size_t>(end - text)));
}

std::optional<TExactDecimal> ExactDecimalOf(int64_t value) {
  return ParseExactDecimal(std::to_string(value));
}

// Moves the point by Exponent + scale: a non-negative shift appends zeros (1.5 at scale 4 is
// "15000"), a negative one drops digits. The sign is not in the result.
std::optional<std::string> ScaledDigits(const TExactDecimal& value, int scale, size_t maxDigits) {
  const std::string& digits = value.Digits;
  if (digits.empty()) return std::string("0");
  const long shift = value.Exponent + scale;
  std::string result;
  if (shift >= 0) {
    if (digits.size() + static_cast<size_t>(shift) > maxDigits) return std::nullopt;
    result = digits + std::string(static_cast<size_t>(shift), '0');
  } else {
    const size_t drop = static_cast<size_t>(-shift);
    // More digits to drop than exist means the value is below a tenth of a unit, so it rounds to
    // zero: 0.0005 at scale 2 gives "0".
    if (drop > digits.size()) return std::string("0");
    result = digits.substr(0, digits.size() - drop);
    // Examples: 12.345 at scale 2 keeps "1234" and drops "5", giving "1235". 9.99 at scale 1 keeps
    // "99", carries through both nines and gives "100". 0.005 at scale 2 keeps nothing and gives
    // "1".
    if (digits[digits.size() - drop] >= '5') {
      // Half away from zero: the magnitude rounds up.
      size_t i = result.size();
      while (i > 0 && result[i - 1] == '9') result[--i] = '0';
      if (i == 0) {
        result.insert(result.begin(), '1');
      } else {
        ++result[i - 1];
      }
    }
    // The result is empty only when every digit was dropped without rounding up, e.g. 0.004 at
    // scale 2, which yields "0".
    size_t firstNonZero = result.find_first_not_of('0');
    result = firstNonZero == std::string::npos ? "0" : result.substr(firstNonZero);
    if (result.size() > maxDigits) return std::nullopt;
  }
  return result;
}

// 10^38 is below 2^128, so any 38 digits fit. Bytes go out low first: "258" gives 02 01 and
// fourteen zero bytes.
void PutMagnitudeBytes(std::string& out, const std::string& digits) {
  TUint128 magnitude = 0;
  for (char c : digits) magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
  char bytes[16];
  for (char& byte : bytes) {
    byte = static_cast<char>(static_cast<uint8_t>(magnitude & 0xFF));
    magnitude >>= 8;
  }
  out.append(bytes, sizeof bytes);
}

// Each pass emits nine digits lowest first, so the string grows backwards and its trailing zeros
// are the number's leading zeros. The remainder stays below 10^9, so shifting it left by 8 fits in
// 64 bits.
std::string MagnitudeText(const std::string& littleEndian, bool negative, int scale) {
  // Base-256 digits, most significant first, divided by 10^9 repeatedly.
  std::vector<uint32_t> number;
  for (size_t i = littleEndian.size(); i > 0; --i) number.push_back(static_cast<uint8_t>(littleEndian[i - 1]));
  std::string digits;
  for (;;) {
    size_t first = 0;
    while (first < number.size() && number[first] == 0) ++first;
    if (first == number.size()) break;
    uint64_t remainder = 0;
    for (size_t i = first; i < number.size(); ++i) {
      uint64_t current = (remainder << 8) | number[i];
      number[i] = static_cast<uint32_t>(current / 1000000000);
      remainder = current % 1000000000;
    }
    for (int k = 0; k < 9; ++k) {
      digits += static_cast<char>('0' + remainder % 10);
      remainder /= 10;
    }
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  const bool zero = digits.empty();
  if (zero) digits = "0";
  std::string text(digits.rbegin(), digits.rend());
  // Example: magnitude 5 at scale 3 is padded to "0005" and becomes "0.005". 12 at scale -2
  // becomes "1200", while zero at a negative scale stays "0".
  if (scale > 0) {
    const size_t places = static_cast<size_t>(scale);
    if (text.size() <= places) text.insert(0, places + 1 - text.size(), '0');
    text.insert(text.size() - places, ".");
  } else if (scale < 0 && !zero) {
    text.append(static_cast<size_t>(-scale), '0');
  }
  // A zero magnitude never carries a minus sign, whatever negative says.
  return negative && !zero ? "-" + text : text;
}

// Fields sit at fixed offsets: the date at 0 to 9, a separator, then HH:MM at 11 to 15. Fraction
// digits are scaled to nanoseconds, so ".5" is 500000000 and ".000001" is 1000.
std::optional<TDateTimeParts> ParseDateTimeText(std::string_view text) {
  text = Trim(text);
  TDateTimeParts parts;
  if (!Digits(text, 0, 4, parts.Year) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, parts.Month) ||
      text[7] != '-' || !Digits(text, 8, 2, parts.Day)) {
    return std::nullopt;
  }
  // Month is checked before DaysInMonth runs, which keeps its table index valid; February 29
  // passes only in leap years.
  if (parts.Year < 1 || parts.Month < 1 || parts.Month > 12 || parts.Day < 1 ||
      parts.Day > DaysInMonth(parts.Year, parts.Month)) {
    return std::nullopt;
  }
  size_t at = 10;
  if (at < text.size()) {
    if ((text[at] != ' ' && text[at] != 'T') || !Digits(text, at + 1, 2, parts.Hour) || text.size() < at + 6 ||
        text[at + 3] != ':' || !Digits(text, at + 4, 2, parts.Minute)) {
      return std::nullopt;
    }
    at += 6;
    if (at < text.size()) {
      if (text[at] != ':' || !Digits(text, at + 1, 2, parts.Second)) return std::nullopt;
      at += 3;
      if (at < text.size()) {
        if (text[at] != '.') return std::nullopt;
        size_t count = text.size() - at - 1;
        int fraction = 0;
        if (count < 1 || count > 9 || !Digits(text, at + 1, count, fraction)) return std::nullopt;
        for (size_t k = count; k < 9; ++k) fraction *= 10;
        parts.Nanoseconds = static_cast<uint32_t>(fraction);
      }
    }
    // Time fields are checked only when a time was given, and a date alone means midnight. Second
    // 60 is rejected.
    if (parts.Hour > 23 || parts.Minute > 59 || parts.Second > 59) return std::nullopt;
  }
  return parts;
}

// Shifts the year to start in March so the leap day falls last, then counts 400-year eras of
// 146097 days. The count is offset so 1970-01-01 is 0; for example 2000-03-01 gives 11017.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// Inverse of DaysFromCivil by the same March-based eras: 11017 gives 2000-03-01, and negative
// counts give dates before 1970.
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  day = static_cast<unsigned>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  month = static_cast<unsigned>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  year = yearOfEra + era * 400 + (month <= 2);
}

// Rounds nanoseconds since midnight and carries into a day count, so a carry crosses any calendar
// boundary. Because the unit divides a day, the rounded time reaches at most one full day. For
// example, 23:59:59.9995 on Dec 31 rounded to milliseconds becomes Jan 1 00:00:00.000 of the next
// year.
TDateTimeParts RoundDateTime(const TDateTimeParts& parts, int64_t unitNanoseconds) {
  int64_t days = DaysFromCivil(parts.Year, static_cast<unsigned>(parts.Month), static_cast<unsigned>(parts.Day));
  int64_t time = ((parts.Hour * 60LL + parts.Minute) * 60 + parts.Second) * 1000000000LL + parts.Nanoseconds;
  time = (time + unitNanoseconds / 2) / unitNanoseconds * unitNanoseconds;
  if (time >= kNanosecondsPerDay) {
    time -= kNanosecondsPerDay;
    ++days;
  }
  TDateTimeParts result;
  int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days, year, month, day);
  result.Year = static_cast<int>(year);
  result.Month = static_cast<int>(month);
  result.Day = static_cast<int>(day);
  result.Nanoseconds = static_cast<uint32_t>(time % 1000000000);
  time /= 1000000000;
  result.Second = static_cast<int>(time % 60);
  result.Minute = static_cast<int>(time / 60 % 60);
  result.Hour = static_cast<int>(time / 3600);
  return result;
}

std::optional<std::string> ParseGuidText(std::string_view text) {
  text = Trim(text);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return std::nullopt;
  std::string hex;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
    } else if (HexValue(text[i]) < 0) {
      return std::nullopt;
    } else {
      hex += text[i];
    }
  }
  // Hex pairs fill the bytes in text order before the swaps, so
  // 00112233-4455-6677-8899-AABBCCDDEEFF ends as 33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF.
  std::string bytes(16, '\0');
  for (size_t i = 0; i < 16; ++i) {
    bytes[i] = static_cast<char>(HexValue(hex[2 * i]) * 16 + HexValue(hex[2 * i + 1]));
  }
  // The first three groups are little-endian on the wire.
  std::swap(bytes[0], bytes[3]);
  std::swap(bytes[1], bytes[2]);
  std::swap(bytes[4], bytes[5]);
  std::swap(bytes[6], bytes[7]);
  return bytes;
}

// kOrder lists byte indexes in text order, undoing ParseGuidText's swaps, with -1 for each dash;
// bytes needs at least 16 bytes. The result is always 38 characters.
std::string GuidText(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  static const int kOrder[] = {3, 2, 1, 0, -1, 5, 4, -1, 7, 6, -1, 8, 9, -1, 10, 11, 12, 13, 14, 15};
  std::string text = "{";
  for (int index : kOrder) {
    if (index < 0) {
      text += '-';
      continue;
    }
    const auto byte = static_cast<uint8_t>(bytes[static_cast<size_t>(index)]);
    text += kHex[byte >> 4];
    text += kHex[byte & 0xF];
  }
  return text + "}";
}
