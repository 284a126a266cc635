#include "db/TDbConnection.h"

#include "db/TSessionPool.h"

TDbConnection::~TDbConnection() {
  try {
    Close();
  } catch (...) {
  }
}

void TDbConnection::Open() {
  TRecursiveMutexLock guard(UseLock);
  OpenSession();
}

TDbSession& TDbConnection::OpenSession() {
  if (!Session) {
    Session = TSessionPool::Instance().Acquire(ConnectionString, ConnectionTimeout);
    SessionKey = ConnectionString;
    TMutexLock pointerGuard(SessionPointerLock);
    RunningSession = Session.get();
  }
  return *Session;
}

void TDbConnection::Close() {
  TRecursiveMutexLock guard(UseLock);
  if (!Session) return;
  {
    TMutexLock pointerGuard(SessionPointerLock);
    RunningSession = nullptr;
  }
  if (Pooling) {
    TSessionPool::Instance().Release(SessionKey, std::move(Session));
  } else {
    TSessionPool::Instance().Discard(SessionKey, std::move(Session));
  }
}

bool TDbConnection::Connected() const {
  TMutexLock pointerGuard(SessionPointerLock);
  return RunningSession != nullptr;
}

void TDbConnection::Execute(const std::string& sql) { Run(sql, {}, nullptr); }

void TDbConnection::Run(const std::string& sql, const std::vector<TDbParameter>& parameters, TResultSet* result) {
  TRecursiveMutexLock guard(UseLock);
  TDbSession& session = OpenSession();
  session.SetCommandTimeout(CommandTimeout);
  session.Execute(sql, parameters, result);
}

void TDbConnection::BeginTrans() {
  TRecursiveMutexLock guard(UseLock);
  OpenSession().BeginTransaction();
}

void TDbConnection::CommitTrans() {
  TRecursiveMutexLock guard(UseLock);
  OpenSession().Commit();
}

void TDbConnection::RollbackTrans() {
  TRecursiveMutexLock guard(UseLock);
  OpenSession().Rollback();
}

bool TDbConnection::InTransaction() const {
  TMutexLock pointerGuard(SessionPointerLock);
  return RunningSession != nullptr && RunningSession->InTransaction();
}

std::vector<std::string> TDbConnection::GetTableNames() {
  TRecursiveMutexLock guard(UseLock);
  return OpenSession().TableNames();
}

void TDbConnection::Interrupt() {
  TMutexLock pointerGuard(SessionPointerLock);
  if (RunningSession) RunningSession->Interrupt();
}
