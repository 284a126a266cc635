#include "support/DbDrivers.h"

#include "support/SqliteSession.h"

std::unique_ptr<TDbSession> OpenSqliteSession(const TConnectionTarget& target) {
  return std::make_unique<TSqliteSession>(target);
}

std::unique_ptr<TDbSession> OpenSession(const TConnectionTarget& target, int connectTimeoutSeconds) {
  if (target.Kind == TConnectionTarget::Odbc) return OpenOdbcSession(target, connectTimeoutSeconds);
  return OpenSqliteSession(target);
}
