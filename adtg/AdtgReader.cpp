/*
 * Decodes an ADTG image into metadata and rows, streaming rows to a callback. SettledReading first
 * picks how wide-string lengths are read, possibly by decoding the whole image once per candidate
 * reading. A TParser then reads the header, handler options, result descriptor, context, tables
 * and columns in that fixed order, and CheckMetadata sorts and validates the columns. ReadRows
 * runs after that and hands each row on as it is decoded. Inconsistencies that do not stop
 * decoding become deduplicated warnings on the result, while structural faults throw EAdtgError.
 */
#include "adtg/AdtgReader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>

#include "platform/GbkText.h"
#include "adtg/AdtgBytes.h"
#include "adtg/AdtgFormat.h"
#include "adtg/AdtgTypes.h"
#include "adtg/AdtgValues.h"
#include "adtg/EAdtgError.h"

namespace {

using namespace adtg;

// Each value costs at least one bit of the image (a NULL) unless its type
// has no bytes at all; more values than this per image byte can only come
// from a forged image, which would otherwise make memory grow without bound.
constexpr size_t kMaxValuesPerByte = 8;

// Callers pass byte values, printed as two uppercase hex digits, so 15 gives 0F.
std::string Hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

std::string Offset(size_t offset) { return "offset " + std::to_string(offset); }

template <typename T>
std::string Decimal(T value) {
  return std::to_string(value);
}

// Without a format argument, to_chars gives the shortest text that reads back as the same double.
std::string FloatText(double value) {
  char text[64];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// A separate float overload keeps the shortest float text, so 0.1f prints as 0.1 and not as its
// widened double digits.
std::string FloatText(float value) {
  char text[64];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// Zero-pads to at least width, so 7 with width 2 gives 07. Wider values are not cut.
std::string Padded(long long value, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*lld", width, value);
  return text;
}

std::string DateText(long long year, long long month, long long day) {
  return Padded(year, 4) + "-" + Padded(month, 2) + "-" + Padded(day, 2);
}

std::string TimeText(long long hour, long long minute, long long second) {
  return Padded(hour, 2) + ":" + Padded(minute, 2) + ":" + Padded(second, 2);
}

// Fraction of a second: milliseconds when that is exact, else nanoseconds.
std::string FractionText(uint64_t nanoseconds) {
  // A fraction is always printed: 250000000 ns gives .250, 123 ns gives .000000123, and 0 gives
  // .000.
  if (nanoseconds % 1000000 == 0) return "." + Padded(static_cast<long long>(nanoseconds / 1000000), 3);
  return "." + Padded(static_cast<long long>(nanoseconds), 9);
}

std::string DaysAndTimeText(int64_t days, uint64_t nanosecondsOfDay) {
  int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days, year, month, day);
  // Splits whole seconds into h:m:s, so 3725 s gives 01:02:05.
  const uint64_t seconds = nanosecondsOfDay / 1000000000;
  return DateText(year, month, day) + " " +
         TimeText(static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60)) +
         FractionText(nanosecondsOfDay % 1000000000);
}

// Bytes of a VARNUMERIC magnitude: the fewest n with 256^n >= 10^precision,
// i.e. the byte length of 10^precision - 1.
size_t VarNumericBytes(unsigned precision) {
  // Multiplies a little-endian byte array by 10 precision times. For precision 3, the array goes
  // 1, 10, 100, then 1000 = E8 03 (two bytes), so 999 also takes 2.
  std::vector<uint8_t> number{1};  // little-endian 10^k
  for (unsigned k = 0; k < precision; ++k) {
    unsigned carry = 0;
    for (auto& byte : number) {
      unsigned product = byte * 10u + carry;
      byte = static_cast<uint8_t>(product & 0xFF);
      carry = product >> 8;
    }
    if (carry) number.push_back(static_cast<uint8_t>(carry));
  }
  // 10^p - 1 has as many bytes as 10^p unless 10^p is a power of 256, which
  // only 10^0 is.
  return precision == 0 ? 0 : number.size();
}

bool IsWide(uint16_t dbType) { return dbType == kDbTypeWstr || dbType == kDbTypeBstr; }

// ReadColumn rejects columns whose type fails this test, so ReadValue's default case is not
// reached for them.
bool IsKnownType(uint16_t dbType) {
  return IsFixedSizeType(dbType) || dbType == kDbTypeEmpty || dbType == kDbTypeNull || dbType == kDbTypeStr ||
         dbType == kDbTypeBytes || IsWide(dbType) || dbType == kDbTypeVarNumeric;
}

using TRowSink = std::function<void(TAdtgRow&& row)>;

// One decoding of an image under one reading of wide-string lengths: the
// metadata first, then the rows, each handed on as it is decoded and kept
// nowhere here.
class TParser {
 public:
  // The cursor and Image refer to the caller's string, which must outlive the parser.
  TParser(const std::string& image, TWstrReading reading) : Image(image), Cursor(image), Reading(reading) {
    Result.WstrReading = reading;
  }

  // The elements before the rows.
  void ReadMetadata() {
    // Each ReadElement throws if its token is not next. Tables and columns repeat while their
    // token follows, and there may be none of either. CheckMetadata must finish before ReadRows,
    // because it orders the columns and fills Nullable.
    ReadHeader();
    ReadElement(kTokenHandlerOptions, "handler options", [this] { ReadHandlerOptions(); });
    ReadElement(kTokenResultDescriptor, "result descriptor", [this] { ReadResultDescriptor(); });
    ReadElement(kTokenContext, "recordset context", [this] {
      if (!Cursor.AtLimit()) ReadPropertySets();
    });
    while (NextIs(kTokenTable)) ReadElement(kTokenTable, "table descriptor", [this] { ReadTable(); });
    while (NextIs(kTokenColumn)) ReadElement(kTokenColumn, "column descriptor", [this] { ReadColumn(); });
    CheckMetadata();
  }

  // The rows up to the end token, after ReadMetadata.
  void ReadRows(const TRowSink& onRow) {
    // Each pass reads one token. Running out of bytes before the end token throws from GetU8.
    for (;;) {
      const size_t start = Cursor.Offset();
      const uint8_t token = Cursor.GetU8();
      if (token == kTokenEnd) break;
      TAdtgRow row;
      if (token == kTokenRow) {
        row.Values = ReadRowValues();
        // A changed row carries its original values first. ApplyChanges then overwrites the
        // updated columns with the new ones.
        if (NextIs(kTokenChanged)) {
          Cursor.GetU8();
          row.State = TAdtgRowState::Changed;
          ApplyChanges(row.Values);
        } else if (NextIs(kTokenDeleted)) {
          Cursor.GetU8();
          row.State = TAdtgRowState::Deleted;
        }
      } else if (token == kTokenInserted) {
        row.State = TAdtgRowState::Inserted;
        // An inserted row has no original values: every column starts as the default value, which
        // the code uses for NULL, and only the change maps fill it.
        row.Values.resize(Result.Columns.size());
        ApplyChanges(row.Values);
      } else if (token >= 0x80) {
        // Tokens from 0x80 up are treated as rows of child recordsets.
        throw EAdtgError("rows of child recordsets (hierarchical results) are not supported, " + Offset(start));
      } else {
        throw EAdtgError("unexpected byte " + Hex(token) + " at " + Offset(start) + " where a row or the end belongs");
      }
      ++RowsRead;
      onRow(std::move(row));
    }
    // Trailing bytes after the end token throw instead of warning.
    if (!Cursor.AtLimit()) {
      throw EAdtgError(std::to_string(Cursor.Remaining()) + " byte(s) after the end token at " +
                       Offset(Cursor.Offset()));
    }
    // A RowCount of 0 is not compared with the rows found.
    if (Result.RowCount != 0 && Result.RowCount != RowsRead) {
      Warn("RowCount is " + Decimal(Result.RowCount) + ", found " + std::to_string(RowsRead) + " rows");
    }
  }

  // The image without its rows, as far as it has been read.
  const TAdtgImage& Metadata() const { return Result; }
  // Moves the result out, so call it only after ReadRows, and do not use Metadata afterwards.
  TAdtgImage TakeMetadata() { return std::move(Result); }

  bool SawWideColumn() const { return WideColumn; }

 private:
  void Warn(const std::string& text) {
    // The set drops repeated texts, and Warnings keeps the order in which texts first appeared.
    if (WarningSet.insert(text).second) Result.Warnings.push_back(text);
  }

  // Remaining is checked first so that Peek cannot throw at an element or image end.
  bool NextIs(uint8_t token) const { return Cursor.Remaining() > 0 && Cursor.Peek() == token; }

  template <typename F>
  void ReadElement(uint8_t token, const char* what, F body) {
    const size_t start = Cursor.Offset();
    const uint8_t found = Cursor.GetU8();
    if (found != token) {
      throw EAdtgError(std::string("expected the ") + what + " (token " + Hex(token) + ") at " + Offset(start) +
                       ", found byte " + Hex(found));
    }
    const size_t size = Cursor.GetU16();
    const size_t outer = Cursor.BeginElement(size);
    body();
    if (!Cursor.AtLimit()) {
      Warn(std::string(what) + " at " + Offset(start) + ": " + std::to_string(Cursor.Remaining()) +
           " byte(s) beyond its fields skipped");
      Cursor.Skip(Cursor.Remaining());
    }
    Cursor.EndElement(outer);
  }

  // The header is not read through ReadElement. Its size byte covers the 3 signature bytes, major,
  // minor, byte order and the string flag: 7 bytes.
  void ReadHeader() {
    // Checked before Peek so that an empty input reports itself instead of a truncation.
    if (Image.empty()) throw EAdtgError("empty image");
    if (Cursor.Peek() != kTokenHeader) {
      throw EAdtgError("not an ADTG image: byte " + Hex(Cursor.Peek()) + " at offset 0 where the header token 01 belongs");
    }
    Cursor.GetU8();
    if (Cursor.GetU8() != kHeaderSize) throw EAdtgError("header size is not 7");
    // sizeof counts the terminating NUL, so 3 bytes are compared.
    if (Cursor.GetBytes(sizeof kSignature - 1) != kSignature) throw EAdtgError("wrong signature: not an ADTG image");
    const uint8_t major = Cursor.GetU8();
    const uint8_t minor = Cursor.GetU8();
    if (major != 0 || minor != 0) Warn("version " + Decimal(major) + "." + Decimal(minor) + " (expected 0.0)");
    const uint8_t byteOrder = Cursor.GetU8();
    if (byteOrder == kBigEndian) throw EAdtgError("big-endian images are not supported");
    if (byteOrder != kLittleEndian) throw EAdtgError("unknown byte order " + Hex(byteOrder));
    if (Cursor.GetU8() != 0) throw EAdtgError("Unicode images (STR values as UTF-16) are not supported");
  }

  void ReadHandlerOptions() {
    // Only AsyncOption is kept. The other fields are consumed to reach it, and the three names are
    // still converted.
    Cursor.Skip(16);  // class id of the row cache
    const uint8_t updateType = Cursor.GetU8();
    if (updateType != 1) Warn("update type " + Decimal(updateType) + " (expected 1)");
    Cursor.GetName();  // original URL
    Cursor.GetName();  // update URL
    Cursor.GetName();  // friendly name
    Result.AsyncOption = Cursor.GetU16();
  }

  void ReadResultDescriptor() {
    Cursor.Skip(16);  // descriptor id, ignored as Windows ignores it
    Cursor.GetU8();   // reserved
    const uint8_t cursorModel = Cursor.GetU8();
    const uint8_t normalization = Cursor.GetU8();
    if (cursorModel != 0) Warn("cursor model " + Decimal(cursorModel) + " (expected 0, snapshot)");
    if (normalization != 0) Warn("normalization " + Decimal(normalization) + " (expected 0)");
    Result.VisibleColumnsCount = Cursor.GetU16();
    Result.TotalColumnsCount = Cursor.GetU16();
    Result.ComputedColumnsCount = Cursor.GetU16();
    Result.TableCount = Cursor.GetU16();
    // Order-by entries have no described layout; none is known to exist.
    if (Cursor.GetU16() != 0) throw EAdtgError("result descriptor with order-by columns is not supported");
    Result.RowCount = Cursor.GetU32();
    // The property sets are optional and are read only when the element has bytes left.
    if (!Cursor.AtLimit()) ReadPropertySets();
  }

  // Property values all start with their byte size, so every property is
  // skipped by it whatever its set and id.
  void ReadPropertySets() {
    // Each set is a 16-byte id and a u16 count. Each property is a u32 id, then a u16 size and
    // that many bytes.
    const size_t sets = Cursor.GetU16();
    for (size_t s = 0; s < sets; ++s) {
      Cursor.Skip(16);
      const size_t properties = Cursor.GetU16();
      for (size_t p = 0; p < properties; ++p) {
        Cursor.GetU32();
        Cursor.Skip(Cursor.GetU16());
      }
    }
  }

  void ReadTable() {
    TAdtgTable table;
    table.Ordinal = Cursor.GetU16();
    table.OriginalName = Cursor.GetName();
    table.UpdateName = Cursor.GetName();
    Cursor.GetU16();  // code page, reserved
    table.ColumnCount = Cursor.GetU16();
    const size_t keys = Cursor.GetU16();
    // The key ordinals are a u16 count followed by that many u16 ordinals.
    for (size_t k = 0; k < keys; ++k) table.KeyOrdinals.push_back(Cursor.GetU16());
    Result.Tables.push_back(std::move(table));
  }

  static bool Bool16(uint16_t value) { return value != 0; }

  void ReadColumn() {
    TAdtgColumn column;
    const size_t start = Cursor.Offset();
    // The three map bytes are read most significant first into one 24-bit value.
    column.PresenceMap = uint32_t{Cursor.GetU8()} << 16;
    column.PresenceMap |= uint32_t{Cursor.GetU8()} << 8;
    column.PresenceMap |= Cursor.GetU8();
    const uint32_t map = column.PresenceMap;
    // An unknown bit means a field of unknown width, so the rest of the descriptor could not be
    // located.
    if (map & ~uint32_t{kKnownPresenceBits}) {
      throw EAdtgError("column descriptor at " + Offset(start) + ": reserved presence bits set");
    }
    if (map & kHasCalculationInfo) throw EAdtgError("hierarchical (shaped) results are not supported");
    column.Ordinal = Cursor.GetU16();
    // The optional fields appear in descending bit order, interleaved with the fixed fields
    // DbType, MaxLength, Precision, Scale and Flags.
    if (map & kHasName) column.Name = Cursor.GetName();
    if (map & kHasBaseTableOrdinal) column.BaseTableOrdinal = Cursor.GetU16();
    if (map & kHasBaseColumnOrdinal) column.BaseColumnOrdinal = Cursor.GetU16();
    if (map & kHasBaseColumnName) column.BaseColumnName = Cursor.GetName();
    column.DbType = Cursor.GetU16();
    column.MaxLength = Cursor.GetU32();
    column.Precision = Cursor.GetU32();
    column.Scale = Cursor.GetI32();
    column.Flags = Cursor.GetU32();
    if (map & kHasCatalog) column.BaseCatalogName = Cursor.GetName();
    if (map & kHasSchema) column.BaseSchemaName = Cursor.GetName();
    if (map & kHasCollatingSequence) Cursor.Skip(4);
    if (map & kHasComputeMode) Cursor.Skip(4);
    if (map & kHasDateTimePrecision) Cursor.Skip(4);
    if (map & kHasDefaultValue) Cursor.Skip(16);
    if (map & kHasAutoIncrement) column.IsAutoIncrement = Bool16(Cursor.GetU16());
    if (map & kHasCaseSensitive) Cursor.Skip(2);
    if (map & kHasMultivalued) Cursor.Skip(2);
    if (map & kHasSearchable) {
      // 4 bytes in the grammar, 2 in the prose: the element size tells.
      const size_t after = (map & kHasUnique ? 2 : 0) + (map & kHasOctetLength ? 4 : 0) + 2;
      Cursor.Skip(Cursor.Remaining() == after + 2 ? 2 : 4);
    }
    if (map & kHasUnique) Cursor.Skip(2);
    if (map & kHasOctetLength) Cursor.Skip(4);
    column.IsVisible = Bool16(Cursor.GetU16());
    // The chapter check runs only after the whole descriptor has been read, so its fields are
    // consumed first.
    if (column.DbType == kDbTypeHChapter || (column.Flags & kColumnIsChapter)) {
      throw EAdtgError("chapter columns (hierarchical results) are not supported");
    }
    if (!IsKnownType(column.DbType)) {
      throw EAdtgError("column " + column.Name + ": unknown DBTYPE " + Decimal(column.DbType));
    }
    // SettledReading uses this flag to decide whether the readings need trying.
    if (IsWide(column.DbType)) WideColumn = true;
    Result.Columns.push_back(std::move(column));
  }

  void CheckMetadata() {
    auto& columns = Result.Columns;
    // Rows store values in ordinal order, so the columns are sorted by ordinal before anything
    // indexes them.
    std::sort(columns.begin(), columns.end(),
              [](const TAdtgColumn& a, const TAdtgColumn& b) { return a.Ordinal < b.Ordinal; });
    for (size_t i = 0; i < columns.size(); ++i) {
      // Gaps and duplicates both throw. Ordinals 1, 2, 4 fail at position 3 with 4 found.
      if (columns[i].Ordinal != i + 1) {
        throw EAdtgError("column ordinals are not 1.." + std::to_string(columns.size()) + " (found " +
                         Decimal(columns[i].Ordinal) + " at position " + std::to_string(i + 1) + ")");
      }
    }
    size_t visible = 0, computed = 0;
    bool hiddenSeen = false;
    for (const auto& column : columns) {
      if (column.IsVisible) {
        ++visible;
        if (hiddenSeen) Warn("visible column " + column.Name + " after a hidden one");
      } else {
        hiddenSeen = true;
      }
      // The index comes from the element's address in the sorted vector, so Nullable ends up
      // ascending.
      if (column.IsNullable()) Nullable.push_back(static_cast<size_t>(&column - columns.data()));
      const uint32_t fixedSize = FixedValueSize(column.DbType);
      if (fixedSize != 0 && (column.MaxLength != fixedSize || !(column.Flags & kColumnIsFixedLength))) {
        Warn("column " + column.Name + ": fixed-size type with MaxLength " + Decimal(column.MaxLength) +
             " or without ISFIXEDLENGTH");
      }
      // A column without a base table ordinal is counted as computed and is not matched against
      // the tables.
      if (!(column.PresenceMap & kHasBaseTableOrdinal)) {
        ++computed;
        continue;
      }
      auto table = std::find_if(Result.Tables.begin(), Result.Tables.end(),
                                [&](const TAdtgTable& t) { return t.Ordinal == column.BaseTableOrdinal; });
      if (table == Result.Tables.end()) {
        Warn("column " + column.Name + " names base table " + Decimal(column.BaseTableOrdinal) +
             ", which has no descriptor");
      }
    }
    for (const auto& table : Result.Tables) {
      const auto naming = std::count_if(columns.begin(), columns.end(), [&](const TAdtgColumn& c) {
        return (c.PresenceMap & kHasBaseTableOrdinal) && c.BaseTableOrdinal == table.Ordinal;
      });
      if (static_cast<size_t>(naming) != table.ColumnCount) {
        Warn("table " + table.UpdateName + " announces " + Decimal(table.ColumnCount) + " columns, " +
             std::to_string(naming) + " name it");
      }
    }
    // The announced counts differ from what was found only as a warning, never as an error.
    auto compare = [this](const char* what, size_t announced, size_t found) {
      if (announced != found) {
        Warn(std::string(what) + " is " + std::to_string(announced) + ", found " + std::to_string(found));
      }
    };
    compare("TotalColumnsCount", Result.TotalColumnsCount, columns.size());
    compare("VisibleColumnsCount", Result.VisibleColumnsCount, visible);
    compare("ComputedColumnsCount", Result.ComputedColumnsCount, computed);
    compare("TableCount", Result.TableCount, Result.Tables.size());
  }

  // Reads a bit map of count bits (first bit = most significant bit).
  std::vector<bool> ReadBitMap(size_t count) {
    // Bits are packed eight to a byte, first bit in 0x80. With count 10, two bytes are read, and
    // bit 9 is byte 1 & 0x40. A count of 0 reads nothing.
    const std::string bytes = Cursor.GetBytes((count + 7) / 8);
    std::vector<bool> bits(count);
    for (size_t k = 0; k < count; ++k) bits[k] = (static_cast<uint8_t>(bytes[k / 8]) & (0x80 >> (k % 8))) != 0;
    return bits;
  }

  void CountValues() {
    // Values adds up across all rows and change sets and is checked before any value vector is
    // allocated. The bound is 8 per image byte plus one row's columns.
    Values += Result.Columns.size();
    if (Values > kMaxValuesPerByte * Image.size() + Result.Columns.size()) {
      throw EAdtgError("the image holds more values than its size allows");
    }
  }

  std::vector<TAdtgValue> ReadRowValues() {
    CountValues();
    // The presence map has one bit per nullable column only. Non-nullable columns are always read.
    const std::vector<bool> present = ReadBitMap(Nullable.size());
    std::vector<TAdtgValue> values(Result.Columns.size());
    size_t next = 0;
    for (size_t c = 0; c < Result.Columns.size(); ++c) {
      // next advances through Nullable in step with c, which relies on both being ascending. A
      // clear bit leaves the column as NULL.
      if (next < Nullable.size() && Nullable[next] == c) {
        if (!present[next++]) continue;
      }
      values[c] = ReadValue(Result.Columns[c]);
    }
    return values;
  }

  // Update map and force-null map, then the new values of the updated
  // columns that are not forced to NULL.
  void ApplyChanges(std::vector<TAdtgValue>& values) {
    CountValues();
    const size_t count = Result.Columns.size();
    // Both maps cover every column. A force-null bit only counts where the updated bit is set, and
    // a NULL-forced column carries no value bytes.
    const std::vector<bool> updated = ReadBitMap(count);
    const std::vector<bool> forcedNull = ReadBitMap(count);
    for (size_t c = 0; c < count; ++c) {
      if (!updated[c]) continue;
      values[c] = forcedNull[c] ? TAdtgValue() : ReadValue(Result.Columns[c]);
    }
  }

  size_t ReadLength(bool oneByte) {
    // The prefix is 1 byte or a signed 32-bit value. The error names the offset where the 4-byte
    // length starts.
    if (oneByte) return Cursor.GetU8();
    const int32_t length = Cursor.GetI32();
    if (length < 0) throw EAdtgError("negative value length at " + Offset(Cursor.Offset() - 4));
    return static_cast<size_t>(length);
  }

  std::string ReadVariable(const TAdtgColumn& column) {
    const bool fixed = (column.Flags & kColumnIsFixedLength) != 0;
    const uint64_t maxLength = column.MaxLength;
    // STR and BYTES keep their raw bytes. A fixed-length column is exactly MaxLength bytes with no
    // prefix. Otherwise the prefix is 1 byte when MaxLength is at most 255 and 4 bytes above that.
    if (!IsWide(column.DbType)) {
      if (fixed) return Cursor.GetBytes(maxLength);
      std::string bytes = Cursor.GetBytes(ReadLength(maxLength <= 255));
      if (bytes.size() > maxLength) Warn("column " + column.Name + ": value longer than MaxLength");
      return bytes;
    }
    std::string utf16;
    uint64_t characters = 0;
    // The readings differ in what MaxLength and the prefix count. Literal (and Auto) takes the
    // prefix as bytes but picks its width by MaxLength. Bytes picks the width by 2*MaxLength, so
    // MaxLength 200 gets a 4-byte prefix. Chars takes the prefix as characters. Octets counts both
    // MaxLength and the prefix in bytes.
    switch (Reading) {
      case TWstrReading::Auto:
      case TWstrReading::Literal:
        utf16 = fixed ? Cursor.GetBytes(2 * maxLength) : Cursor.GetBytes(ReadLength(maxLength <= 255));
        break;
      case TWstrReading::Bytes:
        utf16 = fixed ? Cursor.GetBytes(2 * maxLength) : Cursor.GetBytes(ReadLength(2 * maxLength <= 255));
        break;
      case TWstrReading::Chars:
        if (fixed) {
          utf16 = Cursor.GetBytes(2 * maxLength);
        } else {
          utf16 = Cursor.GetBytes(2 * ReadLength(maxLength <= 255));
        }
        break;
      case TWstrReading::Octets:
        utf16 = fixed ? Cursor.GetBytes(maxLength) : Cursor.GetBytes(ReadLength(maxLength <= 255));
        break;
    }
    // An odd byte count makes a wrong reading throw, and SettledReading's trials depend on that.
    if (utf16.size() % 2 != 0) throw EAdtgError("column " + column.Name + ": odd UTF-16 byte count");
    // Under Octets, MaxLength is a byte count, so bytes are compared with it.
    characters = Reading == TWstrReading::Octets ? utf16.size() : utf16.size() / 2;
    if (characters > maxLength) Warn("column " + column.Name + ": value longer than MaxLength");
    return Utf16LeToGbk(utf16);
  }

  TAdtgValue ReadValue(const TAdtgColumn& column) {
    switch (column.DbType) {
      case kDbTypeEmpty:
      case kDbTypeNull:
        return std::nullopt;
      case kDbTypeI1:
        // Casting to int8_t makes bytes above 127 print as negative numbers.
        return Decimal(static_cast<int8_t>(Cursor.GetU8()));
      case kDbTypeUi1:
        return Decimal(Cursor.GetU8());
      case kDbTypeI2:
        return Decimal(Cursor.GetI16());
      case kDbTypeUi2:
        return Decimal(Cursor.GetU16());
      case kDbTypeI4:
      case kDbTypeError:
        return Decimal(Cursor.GetI32());
      case kDbTypeUi4:
        return Decimal(Cursor.GetU32());
      case kDbTypeI8:
        return Decimal(Cursor.GetI64());
      case kDbTypeUi8:
        return Decimal(Cursor.GetU64());
      case kDbTypeR4:
        return FloatText(Cursor.GetF32());
      case kDbTypeR8:
        return FloatText(Cursor.GetF64());
      case kDbTypeBool:
        return std::string(Cursor.GetU16() != 0 ? "1" : "0");
      case kDbTypeCy: {
        const int64_t units = Cursor.GetI64();
        // The magnitude is taken in unsigned arithmetic so the most negative value still negates.
        // -12345 prints as -1.2345.
        const uint64_t magnitude = units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
        return (units < 0 ? "-" : "") + std::to_string(magnitude / 10000) + "." +
               Padded(static_cast<long long>(magnitude % 10000), 4);
      }
      case kDbTypeDate:
        return OleDateText(Cursor.GetF64());
      case kDbTypeDecimal: {
        // The 16-byte layout is reserved(2), scale, sign, then high, low and middle 32-bit parts.
        // They are regrouped as low, middle, high, and sign bit 0x80 is passed as the negative
        // flag.
        Cursor.Skip(2);
        const uint8_t scale = Cursor.GetU8();
        const uint8_t sign = Cursor.GetU8();
        const std::string high = Cursor.GetBytes(4);
        const std::string low = Cursor.GetBytes(4);
        const std::string middle = Cursor.GetBytes(4);
        return MagnitudeText(low + middle + high, (sign & 0x80) != 0, scale);
      }
      case kDbTypeNumeric: {
        // Precision is ignored because the magnitude is always 16 bytes. Sign byte 0 is passed
        // where DECIMAL passes its 0x80 bit.
        Cursor.GetU8();  // precision
        const uint8_t scale = Cursor.GetU8();
        const uint8_t sign = Cursor.GetU8();
        return MagnitudeText(Cursor.GetBytes(16), sign == 0, scale);
      }
      case kDbTypeVarNumeric: {
        const uint8_t precision = Cursor.GetU8();
        // Scale is signed here. The magnitude is only as long as the precision requires.
        const auto scale = static_cast<int8_t>(Cursor.GetU8());
        const uint8_t sign = Cursor.GetU8();
        return MagnitudeText(Cursor.GetBytes(VarNumericBytes(precision)), sign == 0, scale);
      }
      case kDbTypeDbDate: {
        const int16_t year = Cursor.GetI16();
        const uint16_t month = Cursor.GetU16();
        return DateText(year, month, Cursor.GetU16());
      }
      case kDbTypeDbTime: {
        const uint16_t hour = Cursor.GetU16();
        const uint16_t minute = Cursor.GetU16();
        return TimeText(hour, minute, Cursor.GetU16());
      }
      // Layout is year, then month, day, hour, minute and second as u16, then a u32 fraction read
      // as nanoseconds.
      case kDbTypeDbTimestamp: {
        const int16_t year = Cursor.GetI16();
        uint16_t parts[5];
        for (auto& part : parts) part = Cursor.GetU16();
        const uint32_t fraction = Cursor.GetU32();
        return DateText(year, parts[0], parts[1]) + " " + TimeText(parts[2], parts[3], parts[4]) +
               FractionText(fraction);
      }
      case kDbTypeFiletime: {
        const uint64_t ticks = Cursor.GetU64();  // 100 ns since 1601-01-01
        // 864000000000 is 86400 seconds times 10^7 ticks per second. The remainder times 100 gives
        // the nanoseconds of the day.
        constexpr uint64_t kTicksPerDay = 864000000000ULL;
        return DaysAndTimeText(DaysFromCivil(1601, 1, 1) + static_cast<int64_t>(ticks / kTicksPerDay),
                               ticks % kTicksPerDay * 100);
      }
      case kDbTypeGuid:
        return GuidText(Cursor.GetBytes(16));
      case kDbTypeStr:
      case kDbTypeBytes:
      case kDbTypeWstr:
      case kDbTypeBstr:
        return ReadVariable(column);
      default:
        throw EAdtgError("column " + column.Name + ": unknown DBTYPE " + Decimal(column.DbType));
    }
  }

  // Days since 1899-12-30; the fraction is the time of day, also for days
  // before that date (-1.25 is 1899-12-29 06:00).
  static std::string OleDateText(double value) {
    // The sign is kept on the whole days, while the time of day comes from the fraction's absolute
    // value. Rounding to milliseconds can reach a full day, for example 0.9999999999 gives
    // 86400000. That carries into the next day at 00:00:00.000.
    if (!std::isfinite(value) || std::fabs(value) >= 2958466.0) throw EAdtgError("DATE value out of range");
    const double whole = std::trunc(value);
    auto milliseconds = static_cast<int64_t>(std::llround(std::fabs(value - whole) * 86400000.0));
    auto days = static_cast<int64_t>(whole) + DaysFromCivil(1899, 12, 30);
    if (milliseconds >= 86400000) {
      milliseconds -= 86400000;
      ++days;
    }
    return DaysAndTimeText(days, static_cast<uint64_t>(milliseconds) * 1000000);
  }

  const std::string& Image;
  TAdtgCursor Cursor;
  TWstrReading Reading;
  TAdtgImage Result;
  std::set<std::string> WarningSet;
  // Ascending order, as CheckMetadata builds it.
  std::vector<size_t> Nullable;  // indices of the nullable columns
  // A running total for the whole image, used by CountValues.
  size_t Values = 0;
  size_t RowsRead = 0;
  bool WideColumn = false;
};

// The reading to decode the image with. Auto without a wide column is
// Literal, since every reading decodes such an image alike; with one, each
// reading in turn decodes the whole image, keeping no rows: the first
// warning-free one wins, else the first that decodes, else the first
// reading's error is thrown.
TWstrReading SettledReading(const std::string& image, TWstrReading requested) {
  // A reading given explicitly is used without any trial.
  if (requested != TWstrReading::Auto) return requested;
  // The metadata does not depend on the reading, so errors from this first pass propagate. A
  // Literal pass is enough to see whether any wide column exists.
  TParser probe(image, TWstrReading::Literal);
  probe.ReadMetadata();
  if (!probe.SawWideColumn()) return TWstrReading::Literal;
  std::optional<TWstrReading> firstDecoded;
  std::optional<EAdtgError> firstError;
  for (TWstrReading reading : {TWstrReading::Literal, TWstrReading::Bytes, TWstrReading::Chars, TWstrReading::Octets}) {
    TParser trial(image, reading);
    try {
      trial.ReadMetadata();
      // Rows are discarded. Each trial only shows whether the reading decodes cleanly, and its
      // warnings include those raised while reading rows.
      trial.ReadRows([](TAdtgRow&&) {});
      if (trial.Metadata().Warnings.empty()) return reading;
      if (!firstDecoded) firstDecoded = reading;
    } catch (const EAdtgError& error) {
      if (!firstError) firstError = error;
    }
  }
  if (firstDecoded) return *firstDecoded;
  // Reached only when all four trials threw, so firstError is set.
  throw *firstError;
}

}  // namespace

// Either flag makes a column take a bit in each row's presence map.
bool TAdtgColumn::IsNullable() const { return (Flags & (kColumnIsNullable | kColumnMayBeNull)) != 0; }

// Collects every row in memory. The column callback does nothing.
TAdtgImage ReadAdtg(const std::string& image, const TAdtgReadOptions& options) {
  std::vector<TAdtgRow> rows;
  TAdtgImage result = ReadAdtgRows(
      image, options, [](const TAdtgImage&) {}, [&rows](TAdtgRow&& row) { rows.push_back(std::move(row)); });
  result.Rows = std::move(rows);
  return result;
}

// With Auto and a wide column, the image is decoded up to five times: the probe, four trials at
// most, then this final pass. onColumns sees the sorted metadata before the first row. The
// returned image has its warnings, but Rows is not filled.
TAdtgImage ReadAdtgRows(const std::string& image, const TAdtgReadOptions& options,
                        const std::function<void(const TAdtgImage& header)>& onColumns,
                        const std::function<void(TAdtgRow&& row)>& onRow) {
  TParser parser(image, SettledReading(image, options.WstrReading));
  parser.ReadMetadata();
  onColumns(parser.Metadata());
  parser.ReadRows(onRow);
  return parser.TakeMetadata();
}
