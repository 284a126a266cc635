// A database connection as the programs use it: a connection string, time-
// outs, open and close, statements, transactions and the table list. Its
// physical session comes from the session pool on open and goes back on
// close. Owned by whoever made it; every call is serialised by UseLock, so a
// connection shared between threads runs one statement at a time, and a
// caller that needs several statements in a row (a transaction) holds
// UseLock across them. Failures throw EDatabaseError.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/TMutex.h"
#include "db/TDbSession.h"

class TDbConnection {
 public:
  TDbConnection() = default;
  ~TDbConnection();  // closes
  TDbConnection(const TDbConnection&) = delete;
  TDbConnection& operator=(const TDbConnection&) = delete;

  // Settings; change them while the connection is closed.
  std::string ConnectionString;
  int ConnectionTimeout = 15;  // seconds
  int CommandTimeout = 30;     // seconds; 0 = no limit
  bool LoginPrompt = false;    // never shown: nobody is there to answer
  // Whether closing parks the session in the session pool for the next
  // connection with the same string; false closes it (a database opened
  // once, such as a file a client named, holds nothing afterwards).
  bool Pooling = true;
  // The pool's slot index and the object's name.
  int Tag = 0;
  std::string Name;

  void Open();
  void Close();
  bool Connected() const;

  // Runs a statement, discarding any rows; a closed connection is opened
  // first.
  void Execute(const std::string& sql);
  // Runs a statement with parameters; when result is given, the rows of the
  // first statement that returns rows are read into it.
  void Run(const std::string& sql, const std::vector<TDbParameter>& parameters, TResultSet* result);

  void BeginTrans();
  void CommitTrans();
  void RollbackTrans();
  bool InTransaction() const;

  std::vector<std::string> GetTableNames();

  // Any thread: makes the statement running now fail soon.
  void Interrupt();

  TRecursiveMutex UseLock;

 private:
  TDbSession& OpenSession() REQUIRES(UseLock);

  std::unique_ptr<TDbSession> Session GUARDED_BY(UseLock);
  std::string SessionKey GUARDED_BY(UseLock);  // the string the session was opened with
  // Interrupt reaches the session without waiting for UseLock, which the
  // running statement holds.
  mutable TMutex SessionPointerLock;
  TDbSession* RunningSession GUARDED_BY(SessionPointerLock) = nullptr;
};
