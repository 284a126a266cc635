// A result set read whole from the database (a client-side cursor): the
// column descriptions the drivers report and every row's values. Drivers
// fill it, queries hold it, the ADTG writer persists it. A plain record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A value as the database handed it over. Text and blob bytes are kept as
// they are (GBK for text); conversions to the column's type happen where a
// format needs them.
struct TFieldValue {
  enum TKind { Null, Integer, Real, Text, Blob };

  TKind Kind = Null;
  int64_t IntegerValue = 0;
  double RealValue = 0;
  std::string Bytes;  // Text and Blob

  static TFieldValue MakeNull() { return {}; }
  static TFieldValue MakeInteger(int64_t value) { return {Integer, value, 0, {}}; }
  static TFieldValue MakeReal(double value) { return {Real, 0, value, {}}; }
  static TFieldValue MakeText(std::string bytes) { return {Text, 0, 0, std::move(bytes)}; }
  static TFieldValue MakeBlob(std::string bytes) { return {Blob, 0, 0, std::move(bytes)}; }

  bool IsNull() const { return Kind == Null; }
  // The value as text: integers in decimal, reals in their shortest exact
  // form, text and blobs as their bytes, NULL as the empty text.
  std::string AsText() const;

  bool operator==(const TFieldValue&) const = default;
};

struct TColumnInfo {
  std::string Name;          // as the select list names it (GBK)
  // Declared type in SQL Server's words ("int", "varchar(40)",
  // "decimal(12,2)", "datetime", "image", ...). For an expression it is
  // the type a database server reports for it; the embedded engine types
  // the aggregates and conversions SQL Server types, and leaves the others
  // empty.
  std::string DeclaredType;
  std::string BaseTable;     // empty for an expression
  std::string BaseColumn;
  int BaseColumnOrdinal = 0;  // 1-based position in the base table
  bool NotNull = false;
  bool PrimaryKey = false;
  bool AutoIncrement = false;

  bool operator==(const TColumnInfo&) const = default;
};

struct TResultSet {
  std::string Catalog;  // database name, for the base-table descriptions
  std::vector<TColumnInfo> Columns;
  std::vector<std::vector<TFieldValue>> Rows;
};
