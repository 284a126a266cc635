// The SQL Server construct that the server's own statements use, made to run
// on PostgreSQL through the ODBC driver: CONVERT with a data type as its
// first argument (the dealer transfer groups sales by
// "convert(varchar(7),OperDate,121)"). Pure function, any thread.
#pragma once

#include <string>

// The statement with "convert(T, value[, style])" written as
// "cast(value as T)" where that gives what SQL Server gives: T a character,
// date, decimal or floating-point type (in PostgreSQL's words, with SQL
// Server's default lengths when none is written: char(30), decimal(18,0)),
// and no style or an ISO one (20, 21, 23, 120, 121: PostgreSQL writes a
// timestamp as ISO text). Any other convert is left as written, for the
// server to refuse rather than answer otherwise. Quoted texts, quoted names
// and comments are left alone; a statement without CONVERT comes back
// unchanged.
std::string ConvertCallsAsCasts(const std::string& sql);
