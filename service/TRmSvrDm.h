// The data module of the remote data service: owns the main connection and
// the connection and query pools from which every operation borrows for its
// own duration, and the registry cache. Made by the session server when the
// service starts; the borrow and return operations run on many worker
// threads at once, under the re-entrant PoolLock.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/TMutex.h"
#include "service/TBatchLines.h"
#include "service/TSvrInfo.h"
#include "db/TDbConnection.h"
#include "db/TDbQuery.h"

class TRmSvrDm;

// The reply of every operation whose connection failed its liveness test.
inline constexpr char kConnectionLost[] = "连接数据库失败,本地连接丢失!";

// A borrowed pool object (a query, or a connection), returned when the
// operation calls Return (whose errors reach the operation) or, on any other
// path, when the guard goes (errors then dropped: the operation has already
// failed). A query goes back with its connection.
template <typename T>
class [[nodiscard]] TBorrowed {
 public:
  TBorrowed(TRmSvrDm& dataModule, T* object) : DataModule(dataModule), Object(object) {}
  ~TBorrowed() {
    try {
      Return();
    } catch (...) {
    }
  }
  TBorrowed(const TBorrowed&) = delete;
  TBorrowed& operator=(const TBorrowed&) = delete;

  T& operator*() const { return *Object; }
  T* operator->() const { return Object; }
  void Return();

 private:
  TRmSvrDm& DataModule;
  T* Object;
};

using TBorrowedQuery = TBorrowed<TDbQuery>;
using TBorrowedConnection = TBorrowed<TDbConnection>;

class TRmSvrDm {
 public:
  TRmSvrDm() = default;
  ~TRmSvrDm();
  TRmSvrDm(const TRmSvrDm&) = delete;
  TRmSvrDm& operator=(const TRmSvrDm&) = delete;

  // Stores the parameters and opens MainConn; "OK" or the error's text.
  std::string OpenDatabase(const TSvrInfo& info);

  // Borrow and return. GetQuery's query comes attached to a borrowed
  // connection. The getters throw EDatabaseError when a new connection
  // cannot be opened (the pools stay unchanged); the returns throw the
  // designed errors when an object's Tag no longer names its slot.
  TDbConnection* GetConnection();
  TDbQuery* GetQuery();
  void ReturnConnection(TDbConnection* connection);
  void ReturnQuery(TDbQuery* query);
  TBorrowedQuery BorrowQuery() { return TBorrowedQuery(*this, GetQuery()); }
  TBorrowedConnection BorrowConnection() { return TBorrowedConnection(*this, GetConnection()); }

  // "select 1 ", and one reopening when it fails.
  bool CheckConnection(TDbConnection& connection);
  std::unique_ptr<TDbConnection> NewConnection(const TSvrInfo& info);

  std::string CreateDnsTables(TDbConnection& connection);
  std::string LoadDnsTable();

  size_t ConnPoolCount();
  size_t QueryPoolCount();
  // The flag text ("0" free, "1" lent) of a slot.
  std::string ConnSlotFlag(size_t slot);
  std::string QuerySlotFlag(size_t slot);

  // Used directly by the log, transfer, compaction and table creation; every
  // use is serialised by the connection's own lock.
  TDbConnection* MainConnection() { return MainConn.get(); }
  TSvrInfo Info();

  // Data operations. Each answers "OK" or the designed message and never
  // throws for a database problem; only the pools' return errors escape.
  std::string ReadParam(const std::string& name, std::string& value);
  std::string ExecSql(const std::string& statement);
  // A result set the ADTG writer refuses answers "写入流数据失败!" and, when
  // refusal is given, the writer's reason there.
  std::string OpenSql(const std::string& statement, std::string& stream, std::string* refusal = nullptr);
  std::string SaveBlob(const std::string& statement, const std::string& stream);
  std::string ReadBlob(const std::string& statement, std::string& stream);
  // sink sends a progress text to the client; false when it is gone.
  // clientPresent answers, without blocking, whether the client is still
  // there; the batch commits only when it is.
  std::string ExecBatch(const TBatchLines& lines, const std::function<bool(const std::string&)>& sink,
                        const std::function<bool()>& clientPresent);
  std::string LogSql(const std::string& statement);
  std::string LogSqlList(const TBatchLines& lines);

  // Administration operations. SvrInfoCommand decodes the request (a
  // conversion error escapes) and answers "-1" for an unknown key;
  // peerAddress is the requesting connection's address.
  std::string SvrInfoCommand(const std::string& request, const TSvrInfo& info, const std::string& peerAddress);
  std::string UpHqIp(const std::string& user, const std::string& address);
  std::string GetHqIp(const std::string& user);
  std::string CheckSmsUser(const std::string& user);
  std::string CompactDb(const TSvrInfo& info);
  std::string GetCrmUserInfo(const std::string& file, const std::string& id);
  std::string TransferDealerData(const std::string& file);
  // The same on a given day, which fixes the range of sales moved.
  std::string TransferDealerData(const std::string& file, std::chrono::year_month_day today);
  std::string SyncCrmUsers(TDbQuery& crmQuery, TDbQuery& hqQuery);

  // Any thread: cuts short every statement running on the module's
  // connections, so that sessions being ended do not wait on the database.
  void InterruptAll();

  // The address registered for a user name; empty when none.
  std::string DnsLookup(const std::string& userName);

  // The last "SysVersion" answer, shared by all clients (under AdminLock).
  std::string VersionToggle;

 private:
  // The frame every query operation shares: borrow a query, test its
  // connection, do the work on the closed query, turn an error's message
  // into the operation's reply, return the query (whose errors escape).
  std::string RunQueryOperation(const std::function<void(TDbQuery&)>& work,
                                const std::function<std::string(const std::string&)>& errorReply);

  template <typename T>
  struct TSlot {
    std::string Flag;  // "0" free, "1" lent
    T* Object;
  };

  TRecursiveMutex PoolLock;
  int32_t QueryCount GUARDED_BY(PoolLock) = 0;
  int32_t ConnCount GUARDED_BY(PoolLock) = 0;
  TMutex AdminLock;
  TMutex DnsCacheLock;
  std::map<std::string, std::string> DnsCache GUARDED_BY(DnsCacheLock);
  std::vector<TSlot<TDbQuery>> QueryPool GUARDED_BY(PoolLock);
  std::vector<TSlot<TDbConnection>> ConnPool GUARDED_BY(PoolLock);
  // The pools' own objects; slot 0 of ConnPool is MainConn.
  std::vector<std::unique_ptr<TDbQuery>> PooledQueries GUARDED_BY(PoolLock);
  std::vector<std::unique_ptr<TDbConnection>> PooledConnections GUARDED_BY(PoolLock);
  std::unique_ptr<TDbConnection> MainConn;
  TSvrInfo SvrInfo GUARDED_BY(PoolLock);
};

template <typename T>
void TBorrowed<T>::Return() {
  T* object = std::exchange(Object, nullptr);
  if constexpr (std::is_same_v<T, TDbQuery>) {
    DataModule.ReturnQuery(object);
  } else {
    DataModule.ReturnConnection(object);
  }
}

// The sales days a dealer transfer on the given day moves: from the first
// day of its month less 90 days to the last day of its month, as
// "YYYY-MM-DD" texts.
struct TDateRange {
  std::string Start;
  std::string End;
};
TDateRange DealerTransferRange(std::chrono::year_month_day today);

// The connection string of the parameters; a missing Access file is
// created first.
std::string BuildConnectionString(const TSvrDbInfo& info);
