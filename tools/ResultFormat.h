// Result sets for the terminal: the rows of an ADTG image written as an
// aligned table, as CSV (RFC 4180) or as JSON, each row as soon as it is
// formatted, so that no second copy of the set is built as text. Values
// arrive as GBK and leave as UTF-8. A TResultWriter belongs to one thread;
// the functions are safe on any.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "adtg/AdtgReader.h"

enum class TResultFormat { Table, Csv, Json };

// The table's column widths come from its first kTableWidthRows rows, which
// it holds as text until then; a longer value further down keeps its whole
// text and pushes the rest of its line to the right.
inline constexpr size_t kTableWidthRows = 1000;

// Terminal columns that a UTF-8 text takes: East Asian wide and fullwidth
// characters count two, combining marks none, everything else one (an
// invalid byte counts one).
size_t DisplayWidth(const std::string& utf8);

class TRowWriter;

// Writes one result set to out in format (see WriteResult) as its rows
// arrive: made from the image's columns (its rows are not read, and the
// image may go once the writer is made), then given each row, then ended.
// Borrows out; writes nothing more once out has failed.
class TResultWriter {
 public:
  TResultWriter(const TAdtgImage& header, TResultFormat format, std::ostream& out);
  ~TResultWriter();
  TResultWriter(const TResultWriter&) = delete;
  TResultWriter& operator=(const TResultWriter&) = delete;

  // Deleted rows are left out.
  void Row(const TAdtgRow& row);
  // The closing part: the table's row count, the end of the JSON array.
  void End();
  // For a set that stops short of its end (a damaged image): what is held
  // goes out (the table's first rows), without the closing part, so that the
  // output does not pass for a whole set.
  void Cut();

 private:
  std::ostream& Out;
  std::vector<TAdtgColumn> Columns;       // the visible ones
  std::vector<size_t> Positions;          // of each visible column in a row
  std::vector<const TAdtgValue*> Values;  // one row's, reused
  std::unique_ptr<TRowWriter> Writer;     // reads Columns
};

// Writes the image's rows to out in format, one by one; stops early when out
// fails.
//   Table: a header, a rule, one line per row, "(n rows)"; numbers right
//     aligned, NULL shown as NULL, line breaks and other control characters
//     as escapes so that a value never breaks a line.
//   CSV: a header line, CRLF line ends; NULL is an empty field, an empty
//     text a quoted empty field.
//   JSON: an array of objects keyed by column name, one per line; numbers
//     and booleans bare, NULL as null. A name that an earlier column already
//     has becomes the first of name_2, name_3, ... that no column has, so
//     that every key is unique.
void WriteResult(const TAdtgImage& image, TResultFormat format, std::ostream& out);
