// ADTG type identifiers and column flags, and the mapping from a declared
// database column type (SQL Server's words, or the PostgreSQL names an ODBC
// source reports) to the ADTG column attributes SQL Server would present.
// Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// DBTYPE values of the column descriptor.
enum : uint16_t {
  kDbTypeEmpty = 0,
  kDbTypeNull = 1,
  kDbTypeI2 = 2,
  kDbTypeI4 = 3,
  kDbTypeR4 = 4,
  kDbTypeR8 = 5,
  kDbTypeCy = 6,
  kDbTypeDate = 7,
  kDbTypeBstr = 8,
  kDbTypeError = 10,
  kDbTypeBool = 11,
  kDbTypeDecimal = 14,
  kDbTypeI1 = 16,
  kDbTypeUi1 = 17,
  kDbTypeUi2 = 18,
  kDbTypeUi4 = 19,
  kDbTypeI8 = 20,
  kDbTypeUi8 = 21,
  kDbTypeFiletime = 64,
  kDbTypeGuid = 72,
  kDbTypeBytes = 128,
  kDbTypeStr = 129,
  kDbTypeWstr = 130,
  kDbTypeNumeric = 131,
  kDbTypeDbDate = 133,
  kDbTypeDbTime = 134,
  kDbTypeDbTimestamp = 135,
  kDbTypeHChapter = 136,
  kDbTypeVarNumeric = 139,
};

// DBCOLUMNFLAGS of the column descriptor.
enum : uint32_t {
  kColumnMayDefer = 0x0002,
  kColumnWrite = 0x0004,
  kColumnWriteUnknown = 0x0008,
  kColumnIsFixedLength = 0x0010,
  kColumnIsNullable = 0x0020,
  kColumnMayBeNull = 0x0040,
  kColumnIsLong = 0x0080,
  kColumnIsRowId = 0x0100,
  kColumnIsRowVer = 0x0200,
  kColumnIsChapter = 0x2000,
  kColumnKeyColumn = 0x8000,
};

// MaxLength of long columns: text and image count bytes, ntext characters.
inline constexpr uint32_t kLongMaxLength = 2147483647;
inline constexpr uint32_t kLongWideMaxLength = 1073741823;
// Precision and scale where they do not apply.
inline constexpr uint32_t kNoPrecision = 255;
inline constexpr int32_t kNoScale = 255;

// Bytes of a value of a fixed-size type; 0 for the variable-length types
// (STR, WSTR, BSTR, BYTES, VARNUMERIC) and for EMPTY/NULL/HCHAPTER.
uint32_t FixedValueSize(uint16_t dbType);
// True for the types whose value size is FixedValueSize.
bool IsFixedSizeType(uint16_t dbType);

// How a column's values are converted from what the database holds.
enum class TAdtgValueRule {
  Integer,        // I2, I4, I8, UI1: range-checked whole numbers
  Boolean,        // BOOL from 0/1
  Float,          // R4, R8
  Money,          // CY, exact to 4 decimals
  Decimal,        // NUMERIC, exact to the scale
  DateTime,       // DBTIMESTAMP rounded to milliseconds
  SmallDateTime,  // DBTIMESTAMP rounded to minutes
  String,         // STR: the bytes as stored
  WideString,     // WSTR: GBK converted to UTF-16LE
  Binary,         // BYTES
  RowVersion,     // BYTES, 8: 8-byte blobs, or an integer as its big-endian bytes
  Guid,           // GUID
};

// The ADTG attributes of a column type. Flags are those of a NOT NULL
// column read from a base table; the writer adds nullability, key and
// computed-column adjustments.
struct TAdtgColumnType {
  uint16_t DbType = kDbTypeI4;
  uint32_t MaxLength = 4;
  uint32_t Precision = 10;
  int32_t Scale = kNoScale;
  uint32_t Flags = kColumnWriteUnknown | kColumnIsFixedLength;
  TAdtgValueRule Rule = TAdtgValueRule::Integer;
  bool AutoIncrement = false;  // the declaration says identity

  bool operator==(const TAdtgColumnType&) const = default;
};

// Whose names a declared type uses where the two differ: "timestamp" is
// SQL Server's row version but PostgreSQL's date and time.
enum class TTypeDialect { SqlServer, PostgreSql };

// How national character types (nchar, nvarchar, ntext) are sent. AsStr is
// the safe form until a real ADO file settles how WSTR lengths are written:
// STR with GBK bytes and twice the declared length. AsWstr sends WSTR with
// the length prefix counted in bytes and chosen by 2 x MaxLength.
enum class TNationalTypes { AsStr, AsWstr };

// The type for a declared column type, matched without regard to case, with
// (n), (p), (p,s), (max) taken from it and trailing words ignored apart from
// "identity". Empty when the name is not one we know or its arguments are
// out of range; the caller then decides from the values.
std::optional<TAdtgColumnType> MapDeclaredType(const std::string& declared, TTypeDialect dialect,
                                               TNationalTypes national);

// Named types used where the declaration does not decide.
TAdtgColumnType IntType();
TAdtgColumnType BigIntType();
TAdtgColumnType FloatType();
TAdtgColumnType VarCharType(uint32_t length);
TAdtgColumnType VarBinaryType(uint32_t length);
