// Result sets for the terminal: the rows of a decoded ADTG image written as
// an aligned table, as CSV (RFC 4180) or as JSON, each row as soon as it is
// formatted, so that no second copy of the set is built as text. Values
// arrive as GBK and leave as UTF-8. Stateless; safe on any thread.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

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
