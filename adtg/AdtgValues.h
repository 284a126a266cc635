// Value conversions of the ADTG format: exact decimals, dates and times,
// GUIDs, in both directions (database text to wire fields for the writer,
// wire fields to canonical text for the reader). Pure functions, safe on
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// An exact decimal: value = (Negative ? -1 : 1) x Digits x 10^Exponent.
// Digits holds decimal digits without leading zeros (empty for zero).
struct TExactDecimal {
  bool Negative = false;
  std::string Digits;
  long Exponent = 0;
};

// A decimal text: blanks around it, an optional sign, digits with an
// optional point, an optional exponent. Nothing else (no group separators,
// no currency signs, no infinities).
std::optional<TExactDecimal> ParseExactDecimal(std::string_view text);
// The shortest text that reads back as value, as an exact decimal; empty for
// infinities and NaN.
std::optional<TExactDecimal> ExactDecimalOf(double value);
std::optional<TExactDecimal> ExactDecimalOf(int64_t value);
// The magnitude x 10^scale rounded half away from zero, as digits without
// leading zeros ("0" for zero); empty when it needs more than maxDigits.
std::optional<std::string> ScaledDigits(const TExactDecimal& value, int scale, size_t maxDigits);
// Appends digits (at most 38) as a 16-byte little-endian unsigned integer.
void PutMagnitudeBytes(std::string& out, const std::string& digits);
// A little-endian unsigned magnitude of any length as exact decimal text with
// scale decimals (a negative scale appends zeros), signed when negative and
// not zero.
std::string MagnitudeText(const std::string& littleEndian, bool negative, int scale);

struct TDateTimeParts {
  int Year = 1900;
  int Month = 1;
  int Day = 1;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  uint32_t Nanoseconds = 0;

  bool operator==(const TDateTimeParts&) const = default;
};

// "YYYY-MM-DD", optionally followed by " " or "T" and "HH:MM", "HH:MM:SS" or
// "HH:MM:SS.f" with 1 to 9 fraction digits; blanks around it allowed. Empty
// for any other text and for dates and times that do not exist.
std::optional<TDateTimeParts> ParseDateTimeText(std::string_view text);
// Rounds half up to a multiple of unitNanoseconds (which divides a day),
// carrying into the next second, minute, day, month and year.
TDateTimeParts RoundDateTime(const TDateTimeParts& parts, int64_t unitNanoseconds);
// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with or without braces, any case,
// blanks around it allowed, as the 16 bytes of the Windows GUID layout.
std::optional<std::string> ParseGuidText(std::string_view text);
// 16 bytes of the Windows GUID layout as upper-case text in braces.
std::string GuidText(const std::string& bytes);
