// Opens a physical session for a resolved connection target with the
// matching driver. Throws EDatabaseError with the driver's message when the
// database cannot be opened.
#pragma once

#include <memory>

#include "support/TConnectionTarget.h"
#include "support/TDbSession.h"

std::unique_ptr<TDbSession> OpenSession(const TConnectionTarget& target, int connectTimeoutSeconds);

std::unique_ptr<TDbSession> OpenSqliteSession(const TConnectionTarget& target);
std::unique_ptr<TDbSession> OpenOdbcSession(const TConnectionTarget& target, int connectTimeoutSeconds);

// The ODBC connection string that reaches a SQL Server catalog through the
// named driver ("FreeTDS", "PostgreSQL ANSI", ...), asking for GBK text.
std::string OdbcConnectionStringFor(const std::string& driver, const std::string& server, const std::string& port,
                                    const std::string& database, const std::string& user, const std::string& password);
