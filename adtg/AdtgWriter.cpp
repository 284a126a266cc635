#include "adtg/AdtgWriter.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "platform/GbkText.h"
#include "adtg/AdtgBytes.h"
#include "adtg/AdtgFormat.h"
#include "adtg/AdtgValues.h"
#include "adtg/EAdtgError.h"

namespace {

using namespace adtg;

// The fixed parts of the image, as the one real TableGram has them.
const unsigned char kFoxRowsetClassId[] = {0xB6, 0x92, 0xF2, 0x3F, 0x04, 0xB2, 0xCF, 0x11,
                                           0x8D, 0x23, 0x00, 0xAA, 0x00, 0x5F, 0xFE, 0x58};
const unsigned char kResultDescriptorId[] = {0xD2, 0xAD, 0x63, 0xF6, 0x02, 0xEB, 0xCF, 0x11,
                                             0xB0, 0xE3, 0x00, 0xAA, 0x00, 0x3F, 0x00, 0x0F};
const unsigned char kPropSetAdc[] = {0xC1, 0x3C, 0x8E, 0xB6, 0xEB, 0x6D, 0xD0, 0x11,
                                     0x8D, 0xF6, 0x00, 0xAA, 0x00, 0x5F, 0xFE, 0x58};
const unsigned char kPropSetRowset[] = {0xBE, 0x22, 0xB5, 0xC8, 0xF3, 0x5C, 0xCE, 0x11,
                                        0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D};
constexpr uint16_t kAsyncSynchronous = 1;
// What a column descriptor holds: a column of a base table names it and its
// catalog; a computed column has only its name.
constexpr uint32_t kPresenceComputed = kHasName | kHasAutoIncrement;
constexpr uint32_t kPresenceBaseColumn =
    kPresenceComputed | kHasBaseTableOrdinal | kHasBaseColumnOrdinal | kHasBaseColumnName | kHasCatalog;

void PutRaw(std::string& out, const unsigned char* bytes, size_t count) {
  out.append(reinterpret_cast<const char*>(bytes), count);
}

void PutBool16(std::string& out, bool value) { PutU16(out, value ? 0xFFFF : 0x0000); }

void PutBoolProperty(std::string& out, uint32_t id, bool value) {
  PutU32(out, id);
  PutU16(out, 2);
  PutBool16(out, value);
}

void PutIntProperty(std::string& out, uint32_t id, int32_t value) {
  PutU32(out, id);
  PutU16(out, 4);
  PutU32(out, static_cast<uint32_t>(value));
}

void PutEmptyStringProperty(std::string& out, uint32_t id) {
  PutU32(out, id);
  PutU16(out, 0);
}

void PutElement(std::string& out, uint8_t token, const std::string& body) {
  if (body.size() > 0xFFFF) throw EAdtgError("ADTG element too large (names too long)");
  PutU8(out, token);
  PutU16(out, static_cast<uint16_t>(body.size()));
  out += body;
}

// A column as it will be written: its type (widened as the values require)
// and what its values take in the image, so that the image is made in one
// allocation of its final size.
struct TColumnPlan {
  TAdtgColumnType Type;
  bool Computed = false;
  bool Nullable = false;
  bool AutoIncrement = false;
  uint16_t TableOrdinal = 0;
  uint16_t BaseOrdinal = 0;
  uint64_t ValueCount = 0;  // values that are not NULL
  // Their wire forms, without length prefix or padding; for a fixed-size
  // type, one value's.
  uint64_t ValueBytes = 0;
};

[[noreturn]] void Fail(const std::string& reason) { throw EAdtgError(reason); }

// The types of the columns no declaration decides (those marked in
// undecided), from all their values: blobs make a column varbinary, texts
// varchar, reals float, integers int (bigint when one needs 64 bits); a
// column of NULLs only is int.
void DecideFromValues(const TResultRows& rows, const std::vector<bool>& undecided, std::vector<TColumnPlan>& plans) {
  struct TSeen {
    bool Blob = false, Text = false, Real = false, Big = false;
  };
  std::vector<TSeen> seen(plans.size());
  for (const auto row : rows) {
    size_t column = 0;
    for (const TFieldView& value : row) {
      TSeen& kinds = seen[column++];
      switch (value.Kind) {
        case TFieldValue::Blob:
          kinds.Blob = true;
          break;
        case TFieldValue::Text:
          kinds.Text = true;
          break;
        case TFieldValue::Real:
          kinds.Real = true;
          break;
        case TFieldValue::Integer:
          if (value.IntegerValue < std::numeric_limits<int32_t>::min() ||
              value.IntegerValue > std::numeric_limits<int32_t>::max()) {
            kinds.Big = true;
          }
          break;
        case TFieldValue::Null:
          break;
      }
    }
  }
  for (size_t c = 0; c < plans.size(); ++c) {
    if (!undecided[c]) continue;
    const TSeen& kinds = seen[c];
    plans[c].Type = kinds.Blob   ? VarBinaryType(1)
                    : kinds.Text ? VarCharType(1)
                    : kinds.Real ? FloatType()
                    : kinds.Big  ? BigIntType()
                                 : IntType();
  }
}

std::optional<TExactDecimal> DecimalOf(const TFieldView& value) {
  switch (value.Kind) {
    case TFieldValue::Integer:
      return ExactDecimalOf(value.IntegerValue);
    case TFieldValue::Real:
      return ExactDecimalOf(value.RealValue);
    case TFieldValue::Text:
      return ParseExactDecimal(value.Bytes);
    default:
      return std::nullopt;
  }
}

void PutLittleEndian(std::string& out, uint64_t value, int bytes) {
  char field[8];
  for (int i = 0; i < bytes; ++i) field[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  out.append(field, static_cast<size_t>(bytes));
}

// The Encode functions append a value's wire form to out, without length
// prefix or padding, or throw EAdtgError when it does not convert.
void EncodeInteger(const TFieldView& value, const TAdtgColumnType& type, std::string& out) {
  int64_t number = 0;
  if (value.Kind == TFieldValue::Integer) {
    number = value.IntegerValue;
  } else {
    auto decimal = DecimalOf(value);
    if (!decimal) Fail("not a number");
    if (decimal->Exponent < 0) Fail("not a whole number");
    auto digits = ScaledDigits(*decimal, 0, 19);
    if (!digits) Fail("out of range");
    uint64_t magnitude = 0;
    std::from_chars(digits->data(), digits->data() + digits->size(), magnitude);
    const uint64_t limit = decimal->Negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (magnitude > limit) Fail("out of range");
    number = decimal->Negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  }
  int64_t low = std::numeric_limits<int64_t>::min(), high = std::numeric_limits<int64_t>::max();
  switch (type.DbType) {
    case kDbTypeUi1:
      low = 0;
      high = 255;
      break;
    case kDbTypeI2:
      low = std::numeric_limits<int16_t>::min();
      high = std::numeric_limits<int16_t>::max();
      break;
    case kDbTypeI4:
      low = std::numeric_limits<int32_t>::min();
      high = std::numeric_limits<int32_t>::max();
      break;
    default:
      break;
  }
  if (number < low || number > high) Fail("out of range");
  PutLittleEndian(out, static_cast<uint64_t>(number), static_cast<int>(type.MaxLength));
}

void EncodeBoolean(const TFieldView& value, std::string& out) {
  bool truth = false;
  if (value.Kind == TFieldValue::Text) {
    std::string text;
    for (char c : value.Bytes) {
      if (c != ' ' && c != '\t') text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (text == "true" || text == "t") {
      truth = true;
    } else if (text == "false" || text == "f") {
      truth = false;
    } else {
      auto decimal = ParseExactDecimal(text);
      if (!decimal) Fail("not a bit value");
      truth = !decimal->Digits.empty();
    }
  } else if (value.Kind == TFieldValue::Integer) {
    truth = value.IntegerValue != 0;
  } else if (value.Kind == TFieldValue::Real && !std::isnan(value.RealValue)) {
    truth = value.RealValue != 0;
  } else {
    Fail("not a bit value");
  }
  out.append(2, truth ? '\xFF' : '\0');
}

void EncodeFloat(const TFieldView& value, const TAdtgColumnType& type, std::string& out) {
  double number = 0;
  if (value.Kind == TFieldValue::Integer) {
    number = static_cast<double>(value.IntegerValue);
  } else if (value.Kind == TFieldValue::Real) {
    number = value.RealValue;
  } else if (value.Kind == TFieldValue::Text) {
    std::string_view text = value.Bytes;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    auto result = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) Fail("not a number");
  } else {
    Fail("not a number");
  }
  if (type.DbType == kDbTypeR4) {
    const auto single = static_cast<float>(number);
    if (std::isfinite(number) && !std::isfinite(single)) Fail("out of range");
    PutF32(out, single);
  } else {
    PutF64(out, number);
  }
}

void EncodeMoney(const TFieldView& value, const TAdtgColumnType& type, std::string& out) {
  auto decimal = DecimalOf(value);
  if (!decimal) Fail("not a number");
  auto digits = ScaledDigits(*decimal, 4, 19);
  if (!digits) Fail("out of range");
  uint64_t magnitude = 0;
  std::from_chars(digits->data(), digits->data() + digits->size(), magnitude);
  // money holds 64 bits of ten-thousandths, smallmoney 32.
  const int bits = type.Precision == 10 ? 31 : 63;
  const uint64_t limit = decimal->Negative ? uint64_t{1} << bits : (uint64_t{1} << bits) - 1;
  if (magnitude > limit) Fail("out of range");
  const auto units = decimal->Negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  PutLittleEndian(out, static_cast<uint64_t>(units), 8);
}

// Sign and magnitude of a NUMERIC value; the caller puts precision and
// scale in front once the column's precision is final.
void EncodeDecimal(const TFieldView& value, TAdtgColumnType& type, std::string& out) {
  auto decimal = DecimalOf(value);
  if (!decimal) Fail("not a number");
  auto digits = ScaledDigits(*decimal, type.Scale, 38);
  if (!digits) Fail("more than 38 digits");
  // Widen the precision rather than cut digits (up to 38, SQL Server's limit).
  if (digits->size() > type.Precision) type.Precision = static_cast<uint32_t>(digits->size());
  const bool negative = decimal->Negative && *digits != "0";
  out += negative ? '\0' : '\1';
  PutMagnitudeBytes(out, *digits);
}

void EncodeDateTime(const TFieldView& value, const TAdtgColumnType& type, std::string& out) {
  if (value.Kind != TFieldValue::Text) Fail("not a date and time text");
  auto parts = ParseDateTimeText(value.Bytes);
  if (!parts) Fail("not a date and time");
  const int64_t unit = type.Rule == TAdtgValueRule::SmallDateTime ? 60000000000LL : 1000000LL;
  TDateTimeParts rounded = RoundDateTime(*parts, unit);
  if (rounded.Year > 9999) Fail("out of range");
  PutU16(out, static_cast<uint16_t>(rounded.Year));
  PutU16(out, static_cast<uint16_t>(rounded.Month));
  PutU16(out, static_cast<uint16_t>(rounded.Day));
  PutU16(out, static_cast<uint16_t>(rounded.Hour));
  PutU16(out, static_cast<uint16_t>(rounded.Minute));
  PutU16(out, static_cast<uint16_t>(rounded.Second));
  PutU32(out, rounded.Nanoseconds);
}

void EncodeGuid(const TFieldView& value, std::string& out) {
  if (value.Kind == TFieldValue::Blob && value.Bytes.size() == 16) {
    out += value.Bytes;
    return;
  }
  if (value.Kind == TFieldValue::Text) {
    if (auto bytes = ParseGuidText(value.Bytes)) {
      out += *bytes;
      return;
    }
  }
  Fail("not a uniqueidentifier");
}

void EncodeBinary(const TFieldView& value, std::string& out) {
  if (value.Kind != TFieldValue::Blob && value.Kind != TFieldValue::Text) Fail("not binary data");
  out += value.Bytes;
}

// A row version is an 8-byte big-endian counter. A text here is most likely a
// date under the other meaning of "timestamp": refused rather than sent as
// bytes.
void EncodeRowVersion(const TFieldView& value, std::string& out) {
  if (value.Kind == TFieldValue::Blob && value.Bytes.size() == 8) {
    out += value.Bytes;
    return;
  }
  if (value.Kind != TFieldValue::Integer) Fail("not a row version (8 bytes or an integer)");
  for (int i = 7; i >= 0; --i) out += static_cast<char>((static_cast<uint64_t>(value.IntegerValue) >> (8 * i)) & 0xFF);
}

void EncodeValue(const TFieldView& value, TAdtgColumnType& type, std::string& out) {
  switch (type.Rule) {
    case TAdtgValueRule::Integer:
      return EncodeInteger(value, type, out);
    case TAdtgValueRule::Boolean:
      return EncodeBoolean(value, out);
    case TAdtgValueRule::Float:
      return EncodeFloat(value, type, out);
    case TAdtgValueRule::Money:
      return EncodeMoney(value, type, out);
    case TAdtgValueRule::Decimal:
      return EncodeDecimal(value, type, out);
    case TAdtgValueRule::DateTime:
    case TAdtgValueRule::SmallDateTime:
      return EncodeDateTime(value, type, out);
    case TAdtgValueRule::String:
      return value.AppendText(out);  // the bytes as stored; numbers as their text
    case TAdtgValueRule::WideString: {
      std::string text;
      value.AppendText(text);
      out += GbkToUtf16Le(text);
      return;
    }
    case TAdtgValueRule::Binary:
      return EncodeBinary(value, out);
    case TAdtgValueRule::RowVersion:
      return EncodeRowVersion(value, out);
    case TAdtgValueRule::Guid:
      return EncodeGuid(value, out);
  }
  Fail("unknown value rule");
}

bool HasVariableSize(const TAdtgColumnType& type) {
  return type.DbType == kDbTypeStr || type.DbType == kDbTypeWstr || type.DbType == kDbTypeBytes;
}

bool IsFixedLength(const TAdtgColumnType& type) { return (type.Flags & kColumnIsFixedLength) != 0; }

// Whether every value of the type has the same wire size (which the first
// one then tells).
bool IsFixedSize(const TAdtgColumnType& type) { return type.Rule != TAdtgValueRule::Decimal && !HasVariableSize(type); }

bool IsWide(const TAdtgColumnType& type) { return type.DbType == kDbTypeWstr; }

// The bytes a char(n) or binary(n) value fills, padded.
size_t PaddedSize(const TAdtgColumnType& type) { return IsWide(type) ? 2 * size_t{type.MaxLength} : type.MaxLength; }

// A variable-size value's length prefix: one byte when the column's values
// cannot exceed 255 bytes, else four.
size_t LengthPrefixSize(const TAdtgColumnType& type) {
  const uint64_t bound = IsWide(type) ? 2 * uint64_t{type.MaxLength} : type.MaxLength;
  return bound <= 255 ? 1 : 4;
}

// Raises MaxLength to fit a value of size wire bytes (characters for WSTR),
// so that no value is ever longer than its column says.
void FitMaxLength(TAdtgColumnType& type, size_t size) {
  if (!HasVariableSize(type)) return;
  const bool wide = IsWide(type);
  const uint32_t limit = wide ? kLongWideMaxLength : kLongMaxLength;
  const size_t length = wide ? (size + 1) / 2 : size;
  if (length > limit) Fail("value longer than the ADTG format allows");
  if (length > type.MaxLength) type.MaxLength = static_cast<uint32_t>(length);
}

// What the column's values take in the rows, prefixes and padding included.
uint64_t RowBytes(const TColumnPlan& plan) {
  const TAdtgColumnType& type = plan.Type;
  if (type.Rule == TAdtgValueRule::Decimal) return plan.ValueBytes + 2 * plan.ValueCount;
  if (IsFixedSize(type)) return plan.ValueBytes * plan.ValueCount;
  if (IsFixedLength(type)) return PaddedSize(type) * plan.ValueCount;
  return plan.ValueBytes + LengthPrefixSize(type) * plan.ValueCount;
}

// Writes a value of a column whose type is final.
void PutValue(std::string& out, TColumnPlan& plan, const TFieldView& value) {
  TAdtgColumnType& type = plan.Type;
  if (type.Rule == TAdtgValueRule::Decimal) {
    PutU8(out, static_cast<uint8_t>(type.Precision));
    PutU8(out, static_cast<uint8_t>(type.Scale));
    EncodeValue(value, type, out);
    return;
  }
  if (!HasVariableSize(type)) {
    EncodeValue(value, type, out);
    return;
  }
  const bool wide = IsWide(type);
  if (IsFixedLength(type)) {
    // char(n) pads with spaces, binary(n) with zeros, as SQL Server does.
    const size_t end = out.size() + PaddedSize(type);
    EncodeValue(value, type, out);
    if (type.DbType == kDbTypeBytes) {
      out.append(end - out.size(), '\0');
    } else {
      while (out.size() < end) out += wide ? std::string_view(" \0", 2) : std::string_view(" ");
    }
    return;
  }
  // The length goes in front of the bytes, once they are there.
  const size_t prefix = LengthPrefixSize(type);
  const size_t at = out.size();
  out.append(prefix, '\0');
  EncodeValue(value, type, out);
  const size_t size = out.size() - at - prefix;
  for (size_t i = 0; i < prefix; ++i) out[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
}

std::string ValueForMessage(const TFieldView& value) {
  std::string text;
  value.AppendText(text);
  if (text.size() > 40) text = text.substr(0, 40) + "...";
  return text;
}

// A value's refusal, naming its column and row (from 1).
EAdtgError Refusal(const TColumnInfo& info, size_t row, const TFieldView& value, const EAdtgError& error) {
  return EAdtgError("column " + info.Name + " (" + info.DeclaredType + "), row " + std::to_string(row) + ": " +
                    error.what() + ": \"" + ValueForMessage(value) + "\"");
}

// Throws the refusal of a result with values that cannot be written: that of
// the first such value, the columns taken in order and each one's rows in
// order (types as settled before any value was converted), whichever value
// the writing met first; met when the scan finds none.
[[noreturn]] void ThrowFirstRefusal(const std::vector<TColumnInfo>& columns,
                                    const std::vector<TAdtgColumnType>& types, const TResultRows& rows,
                                    const EAdtgError& met) {
  std::string scratch;
  std::vector<size_t> sizes;
  for (size_t c = 0; c < columns.size(); ++c) {
    TAdtgColumnType type = types[c];
    sizes.clear();
    for (size_t r = 0; r < rows.size(); ++r) {
      const TFieldValue value = rows[r][c];
      if (value.IsNull()) continue;
      scratch.clear();
      try {
        EncodeValue(value.View(), type, scratch);
      } catch (const EAdtgError& error) {
        throw Refusal(columns[c], r + 1, value.View(), error);
      }
      sizes.push_back(scratch.size());
    }
    for (size_t size : sizes) {
      try {
        FitMaxLength(type, size);
      } catch (const EAdtgError& error) {
        throw EAdtgError("column " + columns[c].Name + ": " + error.what());
      }
    }
  }
  throw met;
}

void PutHeaderAndDescriptors(std::string& out, uint16_t visible, uint16_t computed, uint16_t tables,
                             uint32_t rows) {
  PutU8(out, kTokenHeader);
  PutU8(out, kHeaderSize);
  out.append(kSignature, sizeof kSignature - 1);
  PutU16(out, 0);  // version 0.0
  PutU8(out, kLittleEndian);
  PutU8(out, 0);  // STR values are not UTF-16

  std::string options;
  PutRaw(options, kFoxRowsetClassId, sizeof kFoxRowsetClassId);
  PutU8(options, 1);  // update type
  PutName(options, "");
  PutName(options, "");
  PutName(options, "");
  PutU16(options, kAsyncSynchronous);
  PutElement(out, kTokenHandlerOptions, options);

  std::string result;
  PutRaw(result, kResultDescriptorId, sizeof kResultDescriptorId);
  PutU8(result, 0);  // reserved
  PutU8(result, 0);  // snapshot cursor
  PutU8(result, 0);  // not normalized
  PutU16(result, visible);
  PutU16(result, visible);  // total: every column is visible
  PutU16(result, computed);
  PutU16(result, tables);
  PutU16(result, 0);  // order-by count
  PutU32(result, rows);
  PutU16(result, 1);
  PutRaw(result, kPropSetAdc, sizeof kPropSetAdc);
  PutU16(result, 7);
  PutIntProperty(result, 0x0B, 1);  // Auto Recalc
  PutIntProperty(result, 0x13, 1);  // Update Resync
  for (uint32_t id : {0x0D, 0x0E, 0x0F, 0x10, 0x12}) PutEmptyStringProperty(result, id);
  PutElement(out, kTokenResultDescriptor, result);

  std::string context;
  PutU16(context, 2);
  PutRaw(context, kPropSetRowset, sizeof kPropSetRowset);
  PutU16(context, 4);
  PutBoolProperty(context, 0x7F, true);  // IRowsetChange
  PutBoolProperty(context, 0x86, true);  // IRowsetUpdate
  PutIntProperty(context, 0x22, 30);     // command time-out
  PutIntProperty(context, 0x49, 0);      // maximum rows
  PutRaw(context, kPropSetAdc, sizeof kPropSetAdc);
  PutU16(context, 5);
  PutIntProperty(context, 0x04, 15);  // Batch Size
  PutIntProperty(context, 0x05, 2);   // Update Criteria
  PutIntProperty(context, 0x03, 15);  // Background Fetch Size
  PutIntProperty(context, 0x07, 50);  // Initial Fetch Size
  PutIntProperty(context, 0x08, 3);   // Background Thread Priority
  PutElement(out, kTokenContext, context);
}

}  // namespace

std::string WriteAdtg(const TResultSet& resultSet, const TAdtgWriteOptions& options) {
  const auto& columns = resultSet.Columns;
  const TResultRows& rows = resultSet.Rows;
  if (columns.size() > 0xFFFF) throw EAdtgError("too many columns for the ADTG format");
  if (rows.size() > 0xFFFFFFFFu) throw EAdtgError("too many rows for the ADTG format");
  for (size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].size() != columns.size()) {
      throw EAdtgError("row " + std::to_string(r + 1) + " has " + std::to_string(rows[r].size()) + " values for " +
                       std::to_string(columns.size()) + " columns");
    }
  }

  std::vector<std::string> tables;  // base tables in order of first mention
  std::vector<TColumnPlan> plans(columns.size());
  std::vector<bool> undecided(columns.size(), false);
  for (size_t c = 0; c < columns.size(); ++c) {
    const TColumnInfo& info = columns[c];
    TColumnPlan& plan = plans[c];
    plan.Computed = info.DeclaredType.empty() || info.BaseTable.empty();
    auto mapped = info.DeclaredType.empty()
                      ? std::nullopt
                      : MapDeclaredType(info.DeclaredType, options.Dialect, options.NationalTypes);
    if (mapped) {
      plan.Type = *mapped;
    } else {
      undecided[c] = true;
    }
    plan.Nullable = !info.NotNull;
    if (!plan.Computed) {
      auto found = std::find(tables.begin(), tables.end(), info.BaseTable);
      if (found == tables.end()) {
        if (tables.size() == 0xFFFF) throw EAdtgError("too many base tables for the ADTG format");
        found = tables.insert(tables.end(), info.BaseTable);
      }
      plan.TableOrdinal = static_cast<uint16_t>(found - tables.begin() + 1);
      // A driver that cannot tell the position in the base table leaves 0;
      // the result position then stands in for it.
      const size_t ordinal = info.BaseColumnOrdinal > 0 ? static_cast<size_t>(info.BaseColumnOrdinal) : c + 1;
      if (ordinal > 0xFFFF) throw EAdtgError("base column ordinal out of range for column " + info.Name);
      plan.BaseOrdinal = static_cast<uint16_t>(ordinal);
    }
  }
  if (std::find(undecided.begin(), undecided.end(), true) != undecided.end()) {
    DecideFromValues(rows, undecided, plans);
  }
  for (size_t c = 0; c < columns.size(); ++c) {
    plans[c].AutoIncrement = columns[c].AutoIncrement || plans[c].Type.AutoIncrement;
  }

  // The values that settle their column's type (a length or a decimal's
  // precision widened) are converted once before anything is written, and
  // again as they are written: keeping the converted values would hold a
  // second copy of the rows. A value of a fixed-size type is converted only
  // as it is written, except the first, whose size is every one's.
  std::vector<TAdtgColumnType> settledTypes(plans.size());
  for (size_t c = 0; c < plans.size(); ++c) settledTypes[c] = plans[c].Type;
  std::string scratch;
  for (size_t r = 0; r < rows.size(); ++r) {
    size_t c = 0;
    for (const TFieldView& value : rows[r]) {
      const TColumnInfo& info = columns[c];
      TColumnPlan& plan = plans[c++];
      if (value.IsNull()) {
        // A NULL in a NOT NULL column is sent, and the column with it
        // declared nullable, rather than dropped or made up.
        plan.Nullable = true;
        continue;
      }
      if (IsFixedSize(plan.Type) && plan.ValueCount > 0) {
        ++plan.ValueCount;
        continue;
      }
      scratch.clear();
      try {
        EncodeValue(value, plan.Type, scratch);
      } catch (const EAdtgError& error) {
        ThrowFirstRefusal(columns, settledTypes, rows, Refusal(info, r + 1, value, error));
      }
      try {
        FitMaxLength(plan.Type, scratch.size());
      } catch (const EAdtgError& error) {
        ThrowFirstRefusal(columns, settledTypes, rows, EAdtgError("column " + info.Name + ": " + error.what()));
      }
      ++plan.ValueCount;
      plan.ValueBytes += scratch.size();
    }
  }
  size_t nullable = 0;
  uint64_t rowBytes = 0;
  for (size_t c = 0; c < columns.size(); ++c) {
    TColumnPlan& plan = plans[c];
    if (plan.Computed) plan.Type.Flags &= ~uint32_t{kColumnWriteUnknown};
    if (plan.Nullable) plan.Type.Flags |= kColumnIsNullable | kColumnMayBeNull;
    if (columns[c].PrimaryKey && !plan.Computed) plan.Type.Flags |= kColumnKeyColumn;
    nullable += plan.Nullable ? 1 : 0;
    rowBytes += RowBytes(plan);
  }
  const size_t nullMapBytes = (nullable + 7) / 8;
  rowBytes += (1 + nullMapBytes) * uint64_t{rows.size()} + 1;  // row tokens and null maps, the end token

  const auto computed = static_cast<uint16_t>(std::count_if(plans.begin(), plans.end(),
                                                            [](const TColumnPlan& p) { return p.Computed; }));
  std::string out;
  PutHeaderAndDescriptors(out, static_cast<uint16_t>(columns.size()), computed,
                          static_cast<uint16_t>(tables.size()), static_cast<uint32_t>(rows.size()));

  for (size_t t = 0; t < tables.size(); ++t) {
    const auto ordinal = static_cast<uint16_t>(t + 1);
    std::vector<uint16_t> keys;
    uint16_t columnCount = 0;
    for (size_t c = 0; c < columns.size(); ++c) {
      if (plans[c].TableOrdinal != ordinal) continue;
      ++columnCount;
      if (columns[c].PrimaryKey) keys.push_back(plans[c].BaseOrdinal);
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::string body;
    PutU16(body, ordinal);
    PutName(body, "\"" + resultSet.Catalog + "\"..\"" + tables[t] + "\"");
    PutName(body, tables[t]);
    PutU16(body, 0);  // code page
    PutU16(body, columnCount);
    PutU16(body, static_cast<uint16_t>(keys.size()));
    for (uint16_t key : keys) PutU16(body, key);
    PutElement(out, kTokenTable, body);
  }

  for (size_t c = 0; c < columns.size(); ++c) {
    const TColumnInfo& info = columns[c];
    const TColumnPlan& plan = plans[c];
    std::string body;
    const uint32_t presence = plan.Computed ? kPresenceComputed : kPresenceBaseColumn;
    PutU8(body, static_cast<uint8_t>(presence >> 16));
    PutU8(body, static_cast<uint8_t>(presence >> 8));
    PutU8(body, static_cast<uint8_t>(presence));
    PutU16(body, static_cast<uint16_t>(c + 1));
    PutName(body, info.Name);
    if (!plan.Computed) {
      PutU16(body, plan.TableOrdinal);
      PutU16(body, plan.BaseOrdinal);
      PutName(body, info.BaseColumn.empty() ? info.Name : info.BaseColumn);
    }
    PutU16(body, plan.Type.DbType);
    PutU32(body, plan.Type.MaxLength);
    PutU32(body, plan.Type.Precision);
    PutU32(body, static_cast<uint32_t>(plan.Type.Scale));
    PutU32(body, plan.Type.Flags);
    if (!plan.Computed) PutName(body, resultSet.Catalog);
    PutBool16(body, plan.AutoIncrement);
    PutBool16(body, true);  // IsVisible
    PutElement(out, kTokenColumn, body);
  }

  out.reserve(out.size() + rowBytes);
  std::string nullMap;
  for (size_t r = 0; r < rows.size(); ++r) {
    const TResultRows::TRow row = rows[r];
    PutU8(out, kTokenRow);
    nullMap.assign(nullMapBytes, '\0');
    size_t bit = 0, c = 0;
    for (const TFieldView& value : row) {
      if (!plans[c++].Nullable) continue;
      if (!value.IsNull()) nullMap[bit / 8] = static_cast<char>(nullMap[bit / 8] | (0x80 >> (bit % 8)));
      ++bit;
    }
    out += nullMap;
    c = 0;
    for (const TFieldView& value : row) {
      TColumnPlan& plan = plans[c];
      try {
        if (!value.IsNull()) PutValue(out, plan, value);
      } catch (const EAdtgError& error) {
        ThrowFirstRefusal(columns, settledTypes, rows, Refusal(columns[c], r + 1, value, error));
      }
      ++c;
    }
  }
  PutU8(out, kTokenEnd);
  return out;
}
