// The SQL Server construct that the server's own statements use, made to run
// on PostgreSQL through the ODBC driver: CONVERT with a data type as its
// first argument (the dealer transfer groups sales by
// "convert(varchar(7),OperDate,121)"). Pure function, any thread.
#pragma once

#include <string>

// The statement with every "convert(T, value[, style])" written as
// "cast(value as T)", T in PostgreSQL's words (datetime is timestamp,
// n-types and (max) lengths are the plain character types). PostgreSQL
// writes a timestamp as ISO text, which is what styles 120, 121 and 23
// give, so a style is dropped. Quoted texts, quoted names and comments are
// left alone; a statement without CONVERT comes back unchanged.
std::string ConvertCallsAsCasts(const std::string& sql);
