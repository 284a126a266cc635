// The ":name" parameters of a statement text, turned into the "?" markers
// that ODBC binds by position. Pure functions, safe on any thread.
#pragma once

#include <string>
#include <vector>

// A statement whose ":name" parameters became ODBC markers "?", with the
// names in marker order (a name used twice appears twice).
struct TOdbcStatementText {
  std::string Sql;
  std::vector<std::string> ParameterNames;
};

// Finds ":name" parameters outside quoted strings ('...'), quoted
// identifiers ("..." and [...], where "]]" stands for "]") and comments;
// "::" (a PostgreSQL cast) is no parameter. A double-byte GBK character is
// taken whole, since its second byte may equal '[' or ']' (never a quote,
// ':', '-', '/' or '*').
TOdbcStatementText RewriteNamedParameters(const std::string& sql);

// A byte that may stand in a parameter or a word of a statement: a letter,
// a digit or "_".
bool IsNameByte(char c);
