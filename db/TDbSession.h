// A physical session of a database driver: one open SQLite file or one ODBC
// connection. Sessions are made by OpenSession, lent to one TDbConnection at
// a time through the session pool, and used by one thread at a time; only
// Interrupt may be called from another thread. Failures throw EDatabaseError.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "adtg/TResultSet.h"

// A ":name" parameter of a statement and the value bound to it.
struct TDbParameter {
  std::string Name;  // without the colon
  TFieldValue Value;

  // Binds the stream's bytes as binary large-object data.
  void LoadFromStream(const std::string& stream) { Value = TFieldValue::MakeBlob(stream); }
};

class TDbSession {
 public:
  virtual ~TDbSession() = default;

  // Runs the statement text. When result is given, the rows of the first
  // statement that returns rows are read into it, all of them (a client-side
  // cursor); otherwise any rows are discarded.
  virtual void Execute(const std::string& sql, const std::vector<TDbParameter>& parameters, TResultSet* result) = 0;

  virtual void BeginTransaction() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual bool InTransaction() const = 0;

  // Names of the user tables (system tables left out).
  virtual std::vector<std::string> TableNames() = 0;

  // Seconds a statement may run (or wait for a locked file); 0 = no limit.
  virtual void SetCommandTimeout(int seconds) = 0;

  // True once a failure showed that the session is no longer usable (the
  // server went away); the pool then drops it instead of lending it again.
  virtual bool Broken() const = 0;

  // Called when the session is given back: makes it what a newly opened
  // session is for its next borrower, whatever the last one ran (rolls back
  // what is open, undoes session settings). False when that cannot be done
  // or would cost more than opening anew; the pool then closes the session.
  virtual bool Reset() = 0;

  // Any thread: makes the running statement fail soon.
  virtual void Interrupt() = 0;
};
