// The embedded driver: a session on one SQLite database file, which also
// runs the SQL Server constructs of the server's own statements (see
// SqliteDialect.h). Clients' statements reach that file and nothing beyond
// it. Made by OpenSqliteSession; used by one thread at a time, Interrupt
// from any.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "db/StatementShape.h"
#include "db/TConnectionTarget.h"
#include "db/TDbSession.h"
#include "db/TFileShareLock.h"
#include "db/TStatementCache.h"
#include "db/TWriterQueue.h"

class TSqliteSession : public TDbSession {
 public:
  // The bound of each session's page cache.
  static constexpr int kPageCacheKiB = 128;

  // Opens the file of target; throws EDatabaseError when it is missing (and
  // may not be created), is an Access (Jet) file, is no database, is held by
  // another process, or the password does not match.
  explicit TSqliteSession(const TConnectionTarget& target);
  ~TSqliteSession() override;
  TSqliteSession(const TSqliteSession&) = delete;
  TSqliteSession& operator=(const TSqliteSession&) = delete;

  void Execute(const std::string& sql, const std::vector<TDbParameter>& parameters, TResultSet* result) override;
  void BeginTransaction() override;
  void Commit() override;
  void Rollback() override;
  bool InTransaction() const override;
  std::vector<std::string> TableNames() override;
  void SetCommandTimeout(int seconds) override;
  bool Broken() const override { return IsBroken; }
  bool Reset() override;
  void Interrupt() override;

  // Writes a compacted copy of the file to destinationPath, which must not
  // exist. Throws EDatabaseError.
  void CompactInto(const std::string& destinationPath);

 private:
  // The engine's authorizer, asked as each statement is prepared; session
  // is the TSqliteSession. Refuses what would reach beyond the file or weaken
  // it for every session, and notes in StateChanged what makes the session
  // differ from a newly opened one, so that the pool closes it rather than
  // lend it on.
  static int Authorize(void* session, int action, const char* first, const char* second, const char* database,
                       const char* trigger);
  // Lets a VACUUM of the session's own attach the one database it copies
  // through, while the object lives.
  class TOwnVacuum;
  [[noreturn]] void Fail(int code);
  // A statement that writes waits for this process's earlier writers of
  // the file; the turn lasts until no transaction is open any more.
  void TakeWriterTurn();
  void EndWriterTurnOutsideTransactions();
  void CheckPassword(const std::string& password);
  // The prepared statement of a statement's shape, kept or new; nullptr when
  // the engine does not take the shape.
  sqlite3_stmt* PrepareShape(const TStatementShape& shape);
  // "dbcc shrinkdatabase" of the session's catalog: the file is compacted.
  void ShrinkDatabase(const std::string& name);
  void ReadColumns(sqlite3_stmt* statement, TResultSet& result);
  // What a result column tells of the base column it comes from.
  struct TBaseColumn {
    bool NotNull = false;
    bool PrimaryKey = false;
    bool AutoIncrement = false;
    int Ordinal = 0;  // from 1
  };
  struct TBaseColumns {
    int64_t Version = -1;  // the schema version they were read under
    std::map<std::string, TBaseColumn> ByName;
  };
  static constexpr size_t kBaseTablesKept = 256;
  const TBaseColumns& BaseColumnsOf(const std::string& database, const std::string& table, int64_t version);
  // The schema version of an open database ("main", "temp", ...); -1 when
  // it cannot be read.
  int64_t SchemaVersion(const std::string& database);
  // Gives the computed columns the type SQL Server would (see
  // ComputedItemType); the others keep none, and their values decide.
  void TypeComputedColumns(sqlite3_stmt* statement, TResultSet& result);

  const std::string Catalog;
  sqlite3* Database = nullptr;
  std::unique_ptr<TFileShareLock> ShareLock;
  bool IsBroken = false;
  // Set as statements are prepared that change the session itself
  // (settings, temporary objects); see Reset.
  bool StateChanged = false;
  // The file name that the running VACUUM of the session's own attaches (""
  // for the engine's scratch file); null when none runs.
  const std::string* OwnAttachment = nullptr;
  TStatementCache Statements;
  std::shared_ptr<TWriterQueue> Writers;
  bool HoldsWriterTurn = false;
  int BusyTimeoutMs = 30000;
  // Base tables' columns by "database.table".
  std::map<std::string, TBaseColumns> BaseTables;
};

// Creates an empty embedded database file; with a password, the file keeps
// the access check every later open must pass. Throws EDatabaseError when
// the file exists already or cannot be made.
void CreateEmbeddedDatabase(const std::string& filePath, const std::string& password);

// Writes a compacted copy of sourcePath to destinationPath (which must not
// exist). Throws EDatabaseError.
void CompactEmbeddedDatabase(const std::string& sourcePath, const std::string& password,
                             const std::string& destinationPath);
