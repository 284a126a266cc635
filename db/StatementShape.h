// A statement with its literal values taken out of its text: branch programs
// write the values of a lookup into the statement, so each lookup would be a
// new statement to parse; its shape, the text with a "?" for each value, is
// the same for every lookup of its kind, and is prepared once and run with
// the values bound. Pure function, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "adtg/TResultSet.h"

struct TStatementShape {
  std::string Text;                 // the statement with "?" for each value taken out
  std::vector<TFieldValue> Values;  // in the order of the "?"s
  std::vector<size_t> Marks;        // where each value's "?" stands in Text
};

// The engine a shape is for, which decides how its text is read and which
// literals are taken out. The embedded engine reads a statement a byte at a
// time (a byte of a double-byte character may open a quoted name there, as
// it does for the engine); its numbers and quoted texts are taken out.
// PostgreSQL reads GBK characters whole and may read a backslash in a text
// as an escape; only its numbers are taken out, the texts' types being for
// the server to infer. Taken out are whole numbers of up to 18 digits (an
// integer then on every engine); numbers with a fraction or an exponent
// stay in the text, as an engine reads their digits by rules of its own.
enum class EShapeEngine { Embedded, Postgres };

// Takes the literals of a SELECT, INSERT, UPDATE or DELETE out of its text,
// where binding them gives what the literal gives. Left in the text: what the
// select list holds (it names and types the result's columns), what follows
// ORDER BY or GROUP BY (positions name columns there), and texts with a
// prefix (N'', X'', E''). False, leaving shape undefined, when the statement
// is of another kind, holds more than one statement, has parameters or "?"s
// of its own, has CONVERT or CAST (their types hold numbers that are no
// values), has anything this reading is unsure of (an unclosed quote or
// bracket, a number run into a name), or has no literal to take out.
bool ShapeStatement(std::string_view sql, EShapeEngine engine, TStatementShape& shape);
