#include "db/TStatementCache.h"

#include <sqlite3.h>

void TSqliteStatementTraits::Rewind(sqlite3_stmt* statement) {
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
}

void TSqliteStatementTraits::Free(sqlite3_stmt* statement) { sqlite3_finalize(statement); }
