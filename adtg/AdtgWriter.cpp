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
// and its values already in wire form, without length prefix or padding.
// Decimal values carry a placeholder precision byte until the column's
// precision is final.
struct TColumnPlan {
  TAdtgColumnType Type;
  bool Computed = false;
  bool Nullable = false;
  bool AutoIncrement = false;
  uint16_t TableOrdinal = 0;
  uint16_t BaseOrdinal = 0;
  std::vector<std::optional<std::string>> Cells;
};

[[noreturn]] void Fail(const std::string& reason) { throw EAdtgError(reason); }

// The type of a column no declaration decides, from all its values: blobs
// make it varbinary, texts varchar, reals float, integers int (bigint when
// one needs 64 bits); a column of NULLs only is int.
TAdtgColumnType DecideFromValues(const TResultSet& resultSet, size_t column) {
  bool blob = false, text = false, real = false, big = false;
  for (const auto& row : resultSet.Rows) {
    const TFieldValue& value = row[column];
    switch (value.Kind) {
      case TFieldValue::Blob:
        blob = true;
        break;
      case TFieldValue::Text:
        text = true;
        break;
      case TFieldValue::Real:
        real = true;
        break;
      case TFieldValue::Integer:
        if (value.IntegerValue < std::numeric_limits<int32_t>::min() ||
            value.IntegerValue > std::numeric_limits<int32_t>::max()) {
          big = true;
        }
        break;
      case TFieldValue::Null:
        break;
    }
  }
  if (blob) return VarBinaryType(1);
  if (text) return VarCharType(1);
  if (real) return FloatType();
  return big ? BigIntType() : IntType();
}

std::optional<TExactDecimal> DecimalOf(const TFieldValue& value) {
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

std::string LittleEndian(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

std::string EncodeInteger(const TFieldValue& value, const TAdtgColumnType& type) {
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
  return LittleEndian(static_cast<uint64_t>(number), static_cast<int>(type.MaxLength));
}

std::string EncodeBoolean(const TFieldValue& value) {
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
  return truth ? std::string("\xFF\xFF", 2) : std::string(2, '\0');
}

std::string EncodeFloat(const TFieldValue& value, const TAdtgColumnType& type) {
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
  std::string out;
  if (type.DbType == kDbTypeR4) {
    const auto single = static_cast<float>(number);
    if (std::isfinite(number) && !std::isfinite(single)) Fail("out of range");
    PutF32(out, single);
  } else {
    PutF64(out, number);
  }
  return out;
}

std::string EncodeMoney(const TFieldValue& value, const TAdtgColumnType& type) {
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
  return LittleEndian(static_cast<uint64_t>(units), 8);
}

// Sign and magnitude of a NUMERIC value; the caller puts precision and
// scale in front once the column's precision is final.
std::string EncodeDecimal(const TFieldValue& value, TAdtgColumnType& type) {
  auto decimal = DecimalOf(value);
  if (!decimal) Fail("not a number");
  auto digits = ScaledDigits(*decimal, type.Scale, 38);
  if (!digits) Fail("more than 38 digits");
  // Widen the precision rather than cut digits (up to 38, SQL Server's limit).
  if (digits->size() > type.Precision) type.Precision = static_cast<uint32_t>(digits->size());
  const bool negative = decimal->Negative && *digits != "0";
  return std::string(1, negative ? '\0' : '\1') + MagnitudeBytes(*digits);
}

std::string EncodeDateTime(const TFieldValue& value, const TAdtgColumnType& type) {
  if (value.Kind != TFieldValue::Text) Fail("not a date and time text");
  auto parts = ParseDateTimeText(value.Bytes);
  if (!parts) Fail("not a date and time");
  const int64_t unit = type.Rule == TAdtgValueRule::SmallDateTime ? 60000000000LL : 1000000LL;
  TDateTimeParts rounded = RoundDateTime(*parts, unit);
  if (rounded.Year > 9999) Fail("out of range");
  std::string out;
  PutU16(out, static_cast<uint16_t>(rounded.Year));
  PutU16(out, static_cast<uint16_t>(rounded.Month));
  PutU16(out, static_cast<uint16_t>(rounded.Day));
  PutU16(out, static_cast<uint16_t>(rounded.Hour));
  PutU16(out, static_cast<uint16_t>(rounded.Minute));
  PutU16(out, static_cast<uint16_t>(rounded.Second));
  PutU32(out, rounded.Nanoseconds);
  return out;
}

std::string EncodeGuid(const TFieldValue& value) {
  if (value.Kind == TFieldValue::Blob && value.Bytes.size() == 16) return value.Bytes;
  if (value.Kind == TFieldValue::Text) {
    if (auto bytes = ParseGuidText(value.Bytes)) return *bytes;
  }
  Fail("not a uniqueidentifier");
}

std::string EncodeBinary(const TFieldValue& value) {
  if (value.Kind == TFieldValue::Blob || value.Kind == TFieldValue::Text) return value.Bytes;
  Fail("not binary data");
}

// A row version is an 8-byte big-endian counter. A text here is most likely a
// date under the other meaning of "timestamp": refused rather than sent as
// bytes.
std::string EncodeRowVersion(const TFieldValue& value) {
  if (value.Kind == TFieldValue::Blob && value.Bytes.size() == 8) return value.Bytes;
  if (value.Kind != TFieldValue::Integer) Fail("not a row version (8 bytes or an integer)");
  std::string out;
  for (int i = 7; i >= 0; --i) out += static_cast<char>((static_cast<uint64_t>(value.IntegerValue) >> (8 * i)) & 0xFF);
  return out;
}

std::string EncodeValue(const TFieldValue& value, TAdtgColumnType& type) {
  switch (type.Rule) {
    case TAdtgValueRule::Integer:
      return EncodeInteger(value, type);
    case TAdtgValueRule::Boolean:
      return EncodeBoolean(value);
    case TAdtgValueRule::Float:
      return EncodeFloat(value, type);
    case TAdtgValueRule::Money:
      return EncodeMoney(value, type);
    case TAdtgValueRule::Decimal:
      return EncodeDecimal(value, type);
    case TAdtgValueRule::DateTime:
    case TAdtgValueRule::SmallDateTime:
      return EncodeDateTime(value, type);
    case TAdtgValueRule::String:
      return value.AsText();  // the bytes as stored; numbers as their text
    case TAdtgValueRule::WideString:
      return GbkToUtf16Le(value.AsText());
    case TAdtgValueRule::Binary:
      return EncodeBinary(value);
    case TAdtgValueRule::RowVersion:
      return EncodeRowVersion(value);
    case TAdtgValueRule::Guid:
      return EncodeGuid(value);
  }
  Fail("unknown value rule");
}

bool HasVariableSize(const TAdtgColumnType& type) {
  return type.DbType == kDbTypeStr || type.DbType == kDbTypeWstr || type.DbType == kDbTypeBytes;
}

bool IsFixedLength(const TAdtgColumnType& type) { return (type.Flags & kColumnIsFixedLength) != 0; }

// Raises MaxLength to the longest value (characters for WSTR), so that no
// value is ever longer than its column says.
void FitMaxLength(TColumnPlan& plan) {
  if (!HasVariableSize(plan.Type)) return;
  const bool wide = plan.Type.DbType == kDbTypeWstr;
  const uint32_t limit = wide ? kLongWideMaxLength : kLongMaxLength;
  for (const auto& cell : plan.Cells) {
    if (!cell) continue;
    const size_t length = wide ? (cell->size() + 1) / 2 : cell->size();
    if (length > limit) Fail("value longer than the ADTG format allows");
    if (length > plan.Type.MaxLength) plan.Type.MaxLength = static_cast<uint32_t>(length);
  }
}

void PutValue(std::string& out, const TColumnPlan& plan, const std::string& cell) {
  const TAdtgColumnType& type = plan.Type;
  if (type.Rule == TAdtgValueRule::Decimal) {
    PutU8(out, static_cast<uint8_t>(type.Precision));
    PutU8(out, static_cast<uint8_t>(type.Scale));
    out += cell;
    return;
  }
  if (!HasVariableSize(type)) {
    out += cell;
    return;
  }
  const bool wide = type.DbType == kDbTypeWstr;
  if (IsFixedLength(type)) {
    // char(n) pads with spaces, binary(n) with zeros, as SQL Server does.
    const size_t size = wide ? 2 * size_t{type.MaxLength} : type.MaxLength;
    out += cell;
    if (type.DbType == kDbTypeBytes) {
      out.append(size - cell.size(), '\0');
    } else {
      for (size_t at = cell.size(); at < size; at += wide ? 2 : 1) out += wide ? std::string(" \0", 2) : " ";
    }
    return;
  }
  const uint64_t bound = wide ? 2 * uint64_t{type.MaxLength} : type.MaxLength;
  if (bound <= 255) {
    PutU8(out, static_cast<uint8_t>(cell.size()));
  } else {
    PutU32(out, static_cast<uint32_t>(cell.size()));
  }
  out += cell;
}

std::string ValueForMessage(const TFieldValue& value) {
  std::string text = value.AsText();
  if (text.size() > 40) text = text.substr(0, 40) + "...";
  return text;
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
  if (columns.size() > 0xFFFF) throw EAdtgError("too many columns for the ADTG format");
  if (resultSet.Rows.size() > 0xFFFFFFFFu) throw EAdtgError("too many rows for the ADTG format");
  for (size_t r = 0; r < resultSet.Rows.size(); ++r) {
    if (resultSet.Rows[r].size() != columns.size()) {
      throw EAdtgError("row " + std::to_string(r + 1) + " has " + std::to_string(resultSet.Rows[r].size()) +
                       " values for " + std::to_string(columns.size()) + " columns");
    }
  }

  std::vector<std::string> tables;  // base tables in order of first mention
  std::vector<TColumnPlan> plans(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) {
    const TColumnInfo& info = columns[c];
    TColumnPlan& plan = plans[c];
    plan.Computed = info.DeclaredType.empty() || info.BaseTable.empty();
    auto mapped = info.DeclaredType.empty()
                      ? std::nullopt
                      : MapDeclaredType(info.DeclaredType, options.Dialect, options.NationalTypes);
    plan.Type = mapped ? *mapped : DecideFromValues(resultSet, c);
    plan.AutoIncrement = info.AutoIncrement || plan.Type.AutoIncrement;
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
    plan.Cells.reserve(resultSet.Rows.size());
    for (size_t r = 0; r < resultSet.Rows.size(); ++r) {
      const TFieldValue& value = resultSet.Rows[r][c];
      if (value.IsNull()) {
        // A NULL in a NOT NULL column is sent, and the column with it
        // declared nullable, rather than dropped or made up.
        plan.Nullable = true;
        plan.Cells.emplace_back();
        continue;
      }
      try {
        plan.Cells.emplace_back(EncodeValue(value, plan.Type));
      } catch (const EAdtgError& error) {
        throw EAdtgError("column " + info.Name + " (" + info.DeclaredType + "), row " + std::to_string(r + 1) +
                         ": " + error.what() + ": \"" + ValueForMessage(value) + "\"");
      }
    }
    try {
      FitMaxLength(plan);
    } catch (const EAdtgError& error) {
      throw EAdtgError("column " + info.Name + ": " + error.what());
    }
    if (plan.Computed) plan.Type.Flags &= ~uint32_t{kColumnWriteUnknown};
    if (plan.Nullable) plan.Type.Flags |= kColumnIsNullable | kColumnMayBeNull;
    if (info.PrimaryKey && !plan.Computed) plan.Type.Flags |= kColumnKeyColumn;
  }

  const auto computed = static_cast<uint16_t>(std::count_if(plans.begin(), plans.end(),
                                                            [](const TColumnPlan& p) { return p.Computed; }));
  std::string out;
  PutHeaderAndDescriptors(out, static_cast<uint16_t>(columns.size()), computed,
                          static_cast<uint16_t>(tables.size()), static_cast<uint32_t>(resultSet.Rows.size()));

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

  size_t nullable = 0;
  for (const auto& plan : plans) nullable += plan.Nullable ? 1 : 0;
  for (size_t r = 0; r < resultSet.Rows.size(); ++r) {
    PutU8(out, kTokenRow);
    std::string nullMap((nullable + 7) / 8, '\0');
    size_t bit = 0;
    for (const auto& plan : plans) {
      if (!plan.Nullable) continue;
      if (plan.Cells[r]) nullMap[bit / 8] = static_cast<char>(nullMap[bit / 8] | (0x80 >> (bit % 8)));
      ++bit;
    }
    out += nullMap;
    for (const auto& plan : plans) {
      if (plan.Cells[r]) PutValue(out, plan, *plan.Cells[r]);
    }
  }
  PutU8(out, kTokenEnd);
  return out;
}
