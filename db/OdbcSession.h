// The ODBC driver of the database access layer: one connection through
// unixODBC to a server (PostgreSQL through psqlODBC, SQL Server through
// FreeTDS). Made by OpenOdbcSession and owned like any TDbSession: one thread
// at a time, except Interrupt, which any thread may call.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/TMutex.h"
#include "db/TDbSession.h"
#include "db/TStatementCache.h"

// The declared type of a result column in SQL Server's words ("int",
// "varchar(20)", "decimal(12,2)", "datetime", "image", ...) from what the
// driver reports: its type name, ODBC SQL type, column size and decimal
// digits. PostgreSQL names are translated; SQL Server's own are kept.
std::string OdbcDeclaredType(bool postgres, const std::string& typeName, int sqlType, uint64_t columnSize,
                             int decimalDigits);

// Whether the statement text by itself cannot leave state in the session
// that runs it: one SELECT that calls no function, casts nothing, reads
// into no table and locks no rows (no "(", "::", ";", "$", "[", "{" (the
// driver's escapes: "{call f}" calls a function), INTO or FOR outside
// quoted strings, quoted names and comments; a backslash anywhere counts as
// unknown). Code the database attaches to a read (a view's or a
// policy's expression, an operator or a domain check of its own types, a
// function of its own on a row type written as a column, "t.f") is the
// schema's part and assumed to leave no session state either. False when
// in doubt.
bool LeavesNoSessionState(const std::string& sql);

class TOdbcSession : public TDbSession {
 public:
  // Connects with an ODBC connection string; catalog is what result sets
  // report as theirs. Throws EDatabaseError with the driver's message.
  static std::unique_ptr<TOdbcSession> Connect(const std::string& connectionString, const std::string& catalog,
                                               int connectTimeoutSeconds);
  ~TOdbcSession() override;
  TOdbcSession(const TOdbcSession&) = delete;
  TOdbcSession& operator=(const TOdbcSession&) = delete;

  void Execute(const std::string& sql, const std::vector<TDbParameter>& parameters, TResultSet* result) override;
  void BeginTransaction() override;
  void Commit() override;
  void Rollback() override;
  bool InTransaction() const override { return TransactionOpen; }
  std::vector<std::string> TableNames() override;
  void SetCommandTimeout(int seconds) override { CommandTimeout = seconds; }
  bool Broken() const override { return IsBroken; }
  bool Reset() override;
  void Interrupt() override;

 private:
  class TStatement;  // a statement handle of this connection, freed on every path

  // What result sets report of a base table's columns.
  struct TTableColumns {
    std::map<std::string, int> Ordinals;  // column name -> 1-based position
    std::set<std::string> PrimaryKey;
  };

  // Takes ownership of an open connection handle.
  TOdbcSession(void* connection, std::string catalog, bool postgres);

  // The statement that gives a returned session back the server state of a
  // new one: on PostgreSQL DISCARD ALL, or when the driver made settings
  // after connecting that the session did not start with (read now), its
  // steps one by one followed by those settings.
  std::string ServerResetStatement();

  // Runs a statement as Execute does, for the borrower or for this session's
  // own upkeep (the reset, the settings it restores, the time-out).
  void Run(const std::string& sql, const std::vector<TDbParameter>& parameters, TResultSet* result);
  // Runs a borrower's plain read sql on PostgreSQL as text, prepared on the
  // server once and kept for the next read of that text: sql's shape
  // (StatementShape.h) with each value's marker typed, or sql itself when
  // values is empty.
  void RunShape(const std::string& sql, const std::string& text, const std::vector<TFieldValue>& values,
                TResultSet* result);
  // Runs text with values bound on the kept statement handle, or on a new
  // one prepared here when kept is null; the handle is kept for text
  // afterwards. False, having run nothing, when the server refuses to
  // prepare text.
  bool RunPrepared(void* kept, const std::string& text, const std::vector<TFieldValue>& values, TResultSet* result);
  // Steps through every result of a statement that has run, reading the
  // first rows into result when given.
  void ReadResults(TStatement& statement, TResultSet* result);
  // Whether sql, a plain read without values to take out, was among the
  // recent reads; notes it as one otherwise.
  bool Recurs(const std::string& sql);
  // Sets PostgreSQL's statement_timeout to the command time-out. psqlODBC
  // would set it for a statement's query time-out itself, but it trusts its
  // own record of the value in effect, which a reset (RESET ALL) or a
  // rollback makes wrong; this session forgets its record then.
  void ApplyCommandTimeout();
  // Throws EDatabaseError with the diagnostic of the failed call on handle,
  // first marking the session broken when the connection is gone.
  [[noreturn]] void Fail(short handleType, void* handle, const char* call);
  // Reads the columns and rows of the statement's current result; returns
  // each column's schema, for looking its base table up afterwards.
  std::vector<std::string> ReadResult(TStatement& statement, short columnCount, TResultSet& result);
  const TTableColumns& ColumnsOf(const std::string& schema, const std::string& table);
  TTableColumns ReadTableColumns(const std::string& schema, const std::string& table);
  void EndTransaction(short completion);

  void* Connection;  // SQLHDBC, connected
  // The statement handles kept prepared on PostgreSQL, by the text they
  // were prepared with (psqlODBC names each handle's server statement after
  // the handle). Freeing one deallocates its server statement: they are
  // freed before the connection closes and before a reset would drop them.
  struct TKeptStatementTraits {
    static void Rewind(void* statement);  // SQLHSTMT
    static void Free(void* statement);
  };
  TBasicStatementCache<void*, TKeptStatementTraits> KeptStatements;
  const std::string Catalog;
  const bool Postgres;
  std::string ResetStatement;
  // Whether a statement since the last reset may have left session state
  // behind (settings, temporary tables, prepared statements, cursors,
  // listeners, advisory locks); Reset talks to a PostgreSQL server only then.
  bool StateTouched = false;
  // Whether borrowers' plain reads are kept prepared: until the session's
  // first reset that talks to the server. That reset drops them, as would
  // every later one: a session whose borrowers change state would prepare
  // and deallocate them again around each reset, which costs more round
  // trips than keeping them saves.
  bool KeepsStatements = true;
  // The texts of the last plain reads that had no values to take out and
  // ran unkept. One met again among them recurs (the liveness check) and is
  // kept from then on; a text with values of its own in it seldom recurs,
  // and keeping it would cost a preparation and a deallocation.
  static constexpr size_t kRecentReadsTracked = 8;
  std::deque<std::string> RecentReads;
  bool TransactionOpen = false;
  bool IsBroken = false;
  // The SQLSTATEs of the last failure Fail reported.
  std::vector<std::string> FailureStates;
  int CommandTimeout = 0;
  // The command time-out the server applies (PostgreSQL), as this session
  // last set it.
  static constexpr int kTimeoutUnknown = -1;
  int TimeoutInEffect = kTimeoutUnknown;
  // Base-table descriptions, read once per table; dropped when this session
  // changes a schema.
  std::map<std::string, TTableColumns> TableColumnsCache;

  TMutex RunningLock;
  void* Running GUARDED_BY(RunningLock) = nullptr;  // the SQLHSTMT Interrupt cancels
};
