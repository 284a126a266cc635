#include "db/DbDrivers.h"

#include "db/OdbcSession.h"
#include "db/SqliteSession.h"

std::unique_ptr<TDbSession> OpenSqliteSession(const TConnectionTarget& target) {
  return std::make_unique<TSqliteSession>(target);
}

std::unique_ptr<TDbSession> OpenOdbcSession(const TConnectionTarget& target, int connectTimeoutSeconds) {
  return TOdbcSession::Connect(target.OdbcConnectionString, target.Catalog, connectTimeoutSeconds);
}

std::unique_ptr<TDbSession> OpenSession(const TConnectionTarget& target, int connectTimeoutSeconds) {
  if (target.Kind == TConnectionTarget::Odbc) return OpenOdbcSession(target, connectTimeoutSeconds);
  return OpenSqliteSession(target);
}
