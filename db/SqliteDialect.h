// The SQL Server constructs that the server's own statements use, made to
// run on the embedded engine: CONVERT with a data type as its first argument
// and DBCC SHRINKDATABASE. Used by the embedded driver; pure functions apart
// from the registration, any thread.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

// The statement with the data type of every CONVERT call passed as a text:
// "convert(varchar(7),d,121)" becomes "convert('varchar(7)',d,121)", which
// SQLite can parse (it would take varchar(7) for a call of an unknown
// function). A cast to a date type becomes the same convert:
// "cast(d as datetime)" is "convert('datetime',d)". Quoted texts, quoted
// names and comments are left alone; a statement without CONVERT or CAST
// comes back unchanged.
std::string QuoteConvertTypes(const std::string& sql);

// Registers convert(type, value[, style]) on the connection, with SQL
// Server's meaning for the character, integer, numeric and date types and
// the common date styles (120, 121, 23, 112, ...). Dates are texts
// "yyyy-mm-dd hh:mi:ss[.mmm]" on the embedded engine, so a text that reads
// as a date is formatted by the style when it becomes a character type.
void RegisterSqlServerFunctions(sqlite3* database);

// Whether the statement is "dbcc shrinkdatabase(<name>[, <percent>])" in any
// case, with any blanks and an optional ";": the name is a quoted text
// ('x' or N'x'), a bracketed or bare name, or 0 for the current database.
bool ParseShrinkDatabase(const std::string& sql, std::string& databaseName);

// The select list of a SELECT statement: the text of each of its top-level
// items, and where the list starts (after DISTINCT or ALL). The list ends at
// the top-level FROM or at the end of the statement. False for any other
// statement.
struct TSelectList {
  std::vector<std::string> Items;
  size_t Start = 0;
};
bool SplitSelectList(const std::string& sql, TSelectList& list);

// The type SQL Server gives a select item that is one call (an alias after
// it allowed): min and max keep the type of their argument; sum and avg of
// int, bigint, money and decimal are int, bigint, money and decimal; count is
// int; getdate() is datetime; convert(T, x) and cast(x as T) are T. Other
// arguments are typed by columnType, which gives the declared type of a
// column reference or "" when it cannot tell. "" for any other item.
std::string ComputedItemType(const std::string& item,
                             const std::function<std::string(const std::string&)>& columnType);
