// Reads an ADTG image (a TableGram, as ADO's Recordset.Save writes it) into
// its column descriptions and rows, with every value in a canonical text
// form, whole or row by row. Used by the client tool and the tests.
// Stateless; safe on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// How the length of a WSTR (and BSTR) value is written, which the format's
// description leaves open: Literal = 1-byte length when MaxLength <= 255,
// counting bytes; Bytes = 1-byte length when 2 x MaxLength <= 255, counting
// bytes; Chars = as Literal but counting characters; Octets = MaxLength
// counts bytes, also for the fixed form. Auto tries them in that order and
// takes the first that decodes the whole image (warning-free first); an
// image without a WSTR or BSTR column reads the same under all of them and
// is read as Literal without trying.
enum class TWstrReading { Auto, Literal, Bytes, Chars, Octets };

struct TAdtgReadOptions {
  TWstrReading WstrReading = TWstrReading::Auto;
};

struct TAdtgTable {
  uint16_t Ordinal = 0;
  std::string OriginalName;  // e.g. "pubs".."Publishers"
  std::string UpdateName;
  uint16_t ColumnCount = 0;
  std::vector<uint16_t> KeyOrdinals;

  bool operator==(const TAdtgTable&) const = default;
};

struct TAdtgColumn {
  uint32_t PresenceMap = 0;  // the 24-bit map of optional fields
  uint16_t Ordinal = 0;
  std::string Name;
  uint16_t BaseTableOrdinal = 0;  // 0 when absent (computed column)
  uint16_t BaseColumnOrdinal = 0;
  std::string BaseColumnName;
  std::string BaseCatalogName;
  std::string BaseSchemaName;
  uint16_t DbType = 0;
  uint32_t MaxLength = 0;
  uint32_t Precision = 0;
  int32_t Scale = 0;
  uint32_t Flags = 0;
  bool IsAutoIncrement = false;
  bool IsVisible = true;

  // A NULL may be left out of a row: ISNULLABLE or MAYBENULL.
  bool IsNullable() const;
  bool operator==(const TAdtgColumn&) const = default;
};

enum class TAdtgRowState { Unchanged, Changed, Deleted, Inserted };

// A value in canonical text, or nullopt for NULL: integers in decimal, floats
// in their shortest round-trip form, CY with 4 decimals, NUMERIC, DECIMAL and
// VARNUMERIC as exact decimals, DBTIMESTAMP "YYYY-MM-DD HH:MM:SS.fff" (9
// fraction digits when it has sub-millisecond parts), DATE and FILETIME the
// same, DBDATE "YYYY-MM-DD", DBTIME "HH:MM:SS", BOOL "1"/"0", STR and BYTES
// their raw bytes, WSTR/BSTR converted to GBK, GUID "{XXXXXXXX-...}".
using TAdtgValue = std::optional<std::string>;

struct TAdtgRow {
  TAdtgRowState State = TAdtgRowState::Unchanged;
  // Changed rows hold their new values; deleted rows their last values.
  std::vector<TAdtgValue> Values;

  bool operator==(const TAdtgRow&) const = default;
};

struct TAdtgImage {
  uint16_t AsyncOption = 0;
  uint16_t VisibleColumnsCount = 0;
  uint16_t TotalColumnsCount = 0;
  uint16_t ComputedColumnsCount = 0;
  uint16_t TableCount = 0;
  uint32_t RowCount = 0;  // as announced; 0 = unknown
  std::vector<TAdtgTable> Tables;
  std::vector<TAdtgColumn> Columns;  // in ordinal order
  std::vector<TAdtgRow> Rows;
  TWstrReading WstrReading = TWstrReading::Literal;  // the reading used
  // Breaches a reader may only warn about: counts that disagree with what
  // follows, fixed-size types with another MaxLength, over-long values.
  std::vector<std::string> Warnings;

  bool operator==(const TAdtgImage&) const = default;
};

// Throws EAdtgError for an image it cannot decode: wrong signature,
// big-endian or Unicode header, truncation, fields past an element's size,
// wrong ordinals, unknown types or tokens, hierarchical results, bytes
// after the end token. Memory stays bounded by the image size.
TAdtgImage ReadAdtg(const std::string& image, const TAdtgReadOptions& options = {});

// The same decoding row by row, for sets too large to hold: onColumns gets
// the image without its rows (the warnings of its metadata only) before the
// first row, onRow each row as it is decoded, which is then the sink's to
// keep or drop. Answers the image without its rows, with the warnings of the
// whole image. The rows, values and warnings are those ReadAdtg gives.
// With TWstrReading::Auto and a WSTR or BSTR column the reading is settled
// first by decoding the whole image once without keeping rows, so that only
// the chosen reading's rows are handed on, and a damaged image throws before
// onColumns. Otherwise an image damaged among its rows throws EAdtgError
// after onColumns and after the rows before the damage were handed on: what
// the sinks were given is then a set cut short.
TAdtgImage ReadAdtgRows(const std::string& image, const TAdtgReadOptions& options,
                        const std::function<void(const TAdtgImage& header)>& onColumns,
                        const std::function<void(TAdtgRow&& row)>& onRow);
