// The vocabulary of the ADTG image: element tokens, the header's fields and
// the presence bits of a column descriptor. Named here once and shared by
// the writer and the reader.
#pragma once

#include <cstdint>

namespace adtg {

// Element tokens.
enum : uint8_t {
  kTokenHeader = 0x01,
  kTokenHandlerOptions = 0x02,
  kTokenResultDescriptor = 0x03,
  kTokenTable = 0x05,
  kTokenColumn = 0x06,
  kTokenRow = 0x07,
  kTokenChanged = 0x0A,
  kTokenDeleted = 0x0C,
  kTokenInserted = 0x0D,
  kTokenEnd = 0x0F,
  kTokenContext = 0x10,
};

// The header after its token: size, signature, version, byte order, and
// whether STR values are UTF-16. Images here are version 0.0,
// little-endian, GBK.
inline constexpr uint8_t kHeaderSize = 7;
inline constexpr char kSignature[] = "TG!";
inline constexpr uint8_t kLittleEndian = 0;
inline constexpr uint8_t kBigEndian = 1;

// The presence map of a column descriptor: three bytes, most significant
// first, telling which optional fields follow.
enum : uint32_t {
  kHasName = 0x800000,
  kHasBaseTableOrdinal = 0x400000,
  kHasBaseColumnOrdinal = 0x200000,
  kHasBaseColumnName = 0x100000,
  kHasCatalog = 0x020000,
  kHasSchema = 0x010000,
  kHasCollatingSequence = 0x008000,
  kHasComputeMode = 0x004000,
  kHasDateTimePrecision = 0x002000,
  kHasDefaultValue = 0x001000,
  kHasAutoIncrement = 0x000100,
  kHasCaseSensitive = 0x000080,
  kHasMultivalued = 0x000040,
  kHasSearchable = 0x000020,
  kHasUnique = 0x000010,
  kHasOctetLength = 0x000008,
  kHasCalculationInfo = 0x000004,
  kKnownPresenceBits = 0xF3F1FC,
};

}  // namespace adtg
