// Any image either decodes or raises the ADTG error: no crash, no read
// outside the input, memory bounded by the input. An image that decodes
// decodes the same way again, and when its columns are of types our writer
// produces, writing its rows and reading them back gives the same values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "adtg/AdtgReader.h"
#include "adtg/AdtgTypes.h"
#include "adtg/AdtgWriter.h"
#include "adtg/EAdtgError.h"

namespace {

size_t FractionDigits(const std::string& text) {
  const size_t point = text.find('.');
  return point == std::string::npos ? 0 : text.size() - point - 1;
}

// The declared type under which the writer sends a column's canonical texts
// back unchanged; empty when there is none.
std::string DeclaredTypeFor(const TAdtgImage& image, size_t c) {
  const TAdtgColumn& column = image.Columns[c];
  switch (column.DbType) {
    case kDbTypeI2:
      return "smallint";
    case kDbTypeI4:
      return "int";
    case kDbTypeI8:
      return "bigint";
    case kDbTypeUi1:
      return "tinyint";
    case kDbTypeBool:
      return "bit";
    case kDbTypeR4:
      return "real";
    case kDbTypeR8:
      return "float";
    case kDbTypeCy:
      return "money";
    case kDbTypeGuid:
      return "uniqueidentifier";
    case kDbTypeStr:
    case kDbTypeWstr:
      return "varchar(max)";
    case kDbTypeBytes:
      return "varbinary(max)";
    case kDbTypeNumeric:
    case kDbTypeDbTimestamp: {
      // Only values in the writer's own form: one scale for all, milliseconds.
      size_t digits = SIZE_MAX;
      for (const auto& row : image.Rows) {
        const auto& value = row.Values[c];
        if (!value) continue;
        if (digits == SIZE_MAX) digits = FractionDigits(*value);
        if (FractionDigits(*value) != digits) return "";
      }
      if (digits == SIZE_MAX) digits = column.DbType == kDbTypeDbTimestamp ? 3 : 0;
      if (column.DbType == kDbTypeDbTimestamp) return digits == 3 ? "datetime" : "";
      return digits <= 38 ? "decimal(38," + std::to_string(digits) + ")" : "";
    }
    default:
      return "";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string image(reinterpret_cast<const char*>(data), size);
  TAdtgImage decoded;
  try {
    decoded = ReadAdtg(image);
  } catch (const EAdtgError&) {
    return 0;
  }
  if (!(ReadAdtg(image) == decoded)) __builtin_trap();

  TResultSet resultSet;
  for (size_t c = 0; c < decoded.Columns.size(); ++c) {
    TColumnInfo column;
    column.Name = decoded.Columns[c].Name;
    column.DeclaredType = DeclaredTypeFor(decoded, c);
    if (column.DeclaredType.empty()) return 0;
    column.BaseTable = "t";
    column.BaseColumnOrdinal = static_cast<int>(c + 1);
    resultSet.Columns.push_back(column);
  }
  for (const auto& row : decoded.Rows) {
    std::vector<TFieldValue> values;
    for (size_t c = 0; c < row.Values.size(); ++c) {
      const auto& value = row.Values[c];
      if (!value) {
        values.push_back(TFieldValue::MakeNull());
      } else if (decoded.Columns[c].DbType == kDbTypeBytes) {
        values.push_back(TFieldValue::MakeBlob(*value));
      } else {
        values.push_back(TFieldValue::MakeText(*value));
      }
    }
    resultSet.Rows.push_back(std::move(values));
  }
  std::string again;
  try {
    again = WriteAdtg(resultSet);
  } catch (const EAdtgError&) {
    return 0;  // a value outside what SQL Server's types hold (a date in year 0, ...)
  }
  const TAdtgImage reread = ReadAdtg(again);
  if (!reread.Warnings.empty() || reread.Rows.size() != decoded.Rows.size()) __builtin_trap();
  for (size_t r = 0; r < decoded.Rows.size(); ++r) {
    if (reread.Rows[r].Values != decoded.Rows[r].Values) __builtin_trap();
  }
  return 0;
}
