// Result sets for the terminal: a decoded ADTG image printed as an aligned
// table, as CSV (RFC 4180) or as JSON. Values arrive as GBK and leave as
// UTF-8. Stateless; safe on any thread.
#pragma once

#include <cstddef>
#include <string>

#include "adtg/AdtgReader.h"

enum class TResultFormat { Table, Csv, Json };

// Terminal columns that a UTF-8 text takes: East Asian wide and fullwidth
// characters count two, combining marks none, everything else one (an
// invalid byte counts one).
size_t DisplayWidth(const std::string& utf8);

// Table: a header, a rule, one line per row, "(n rows)"; numbers right
// aligned, NULL shown as NULL, line breaks and other control characters as
// escapes so that a value never breaks a line.
std::string FormatTable(const TAdtgImage& image);
// CSV: a header line, CRLF line ends; NULL is an empty field, an empty text a
// quoted empty field.
std::string FormatCsv(const TAdtgImage& image);
// JSON: an array of objects keyed by column name, one per line; numbers and
// booleans bare, NULL as null.
std::string FormatJson(const TAdtgImage& image);

std::string FormatResult(const TAdtgImage& image, TResultFormat format);
