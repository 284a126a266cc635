// The ODBC connection string that reaches a SQL Server catalog through a
// named driver. A pure function, safe on any thread.
#pragma once

#include <string>

// The connection string for the named driver ("FreeTDS", "PostgreSQL ANSI",
// ...), asking for GBK text; each value is braced when it holds what would
// end or split the string, so a password cannot add items.
std::string OdbcConnectionStringFor(const std::string& driver, const std::string& server, const std::string& port,
                                    const std::string& database, const std::string& user, const std::string& password);
