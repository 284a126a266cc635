/*
 * Implements the pools of TRmSvrDm. The getters lend the first slot flagged "0", or else append a
 * slot flagged "1" and store its index in the object's Tag; the return functions use that Tag to
 * free the slot. The first connection slot is MainConn, and later ones are opened from the SvrInfo
 * that OpenDatabase stores. Every flag change goes through CountSlotChange, so the two gauges
 * follow the slots.
 */
#include "service/TRmSvrDm.h"

#include <strings.h>
#include <sys/stat.h>

#include "platform/GbkText.h"
#include "db/DbHelpers.h"
#include "db/EDatabaseError.h"
#include "platform/TMetrics.h"
#include "platform/TextHelpers.h"

namespace {

constexpr int kConnectionTimeout = 15;
const char kQueryReturnError[] = "回归Query的时异常 Tag属性被改变";
const char kConnectionReturnError[] = "回归Connection的时异常 Tag属性被改变";

// The slots of the pools of every data module alive, free or lent; a module
// being replaced counts until it is destroyed.
enum TSlotState : size_t { ssIdle, ssBusy };
TMetrics::TGauge PoolConnections("hubsvc_pool_connections",
                                 "Slots of the database connection pools (the main connection included): idle, or "
                                 "lent to a request.",
                                 {TMetrics::Label("state", "idle"), TMetrics::Label("state", "busy")});
TMetrics::TGauge PoolQueries("hubsvc_pool_queries", "Slots of the query pools: idle, or lent to a request.",
                             {TMetrics::Label("state", "idle"), TMetrics::Label("state", "busy")});

// A slot's flag changes from "from" to "to" ("0" free, "1" lent; empty for
// a slot that did not exist): the pool's gauge follows.
void CountSlotChange(TMetrics::TGauge& pool, const std::string& from, const char* to) {
  // A flag that does not change leaves the gauge alone. Example: "0" to "1" subtracts one idle and
  // adds one busy, and "1" to "" at destruction subtracts one busy.
  if (from == to) return;
  if (!from.empty()) pool.Add(-1, from == "1" ? ssBusy : ssIdle);
  if (to[0] != '\0') pool.Add(1, to[0] == '1' ? ssBusy : ssIdle);
}

bool FileExists(const std::string& gbkPath) {
  struct stat info {};
  // The path is kept as GBK text and converted to UTF-8 for stat; any stat failure counts as
  // missing.
  return stat(GbkToUtf8(gbkPath).c_str(), &info) == 0;
}

bool HasTable(const std::vector<std::string>& tables, const char* name) {
  for (const auto& table : tables) {
    if (SameText(table, name)) return true;
  }
  return false;
}

}  // namespace

std::string BuildConnectionString(const TSvrDbInfo& info) {
  // Example: server "db1" with port "1433" gives the data source "db1,1433". Any type other than
  // MsSql or Access gives an empty string.
  if (SameText(info.DbType, "MsSql")) {
    std::string dataSource = info.DbServer;
    if (!info.DbPort.empty()) dataSource += "," + info.DbPort;
    return BuildSqlConnStr(dataSource, info.DbUser, info.DbPassword, info.DbName);
  }
  if (SameText(info.DbType, "Access")) {
    if (!FileExists(info.DbName)) CreateAccessDb(info.DbName, info.DbPassword);
    return BuildJetConnStr(info.DbName, info.DbPassword, false);
  }
  return std::string();
}

TRmSvrDm::~TRmSvrDm() {
  // The gauges drop each slot before the objects go, and queries are released before the
  // connections they point to.
  TRecursiveMutexLock guard(PoolLock);
  for (const auto& slot : ConnPool) CountSlotChange(PoolConnections, slot.Flag, "");
  for (const auto& slot : QueryPool) CountSlotChange(PoolQueries, slot.Flag, "");
  PooledQueries.clear();
  for (auto& connection : PooledConnections) {
    try {
      connection->Close();
    } catch (...) {
    }
  }
  PooledConnections.clear();
  // MainConn is released once, whether or not it entered the pool.
  MainConn.reset();
}

std::string TRmSvrDm::OpenDatabase(const TSvrInfo& info) {
  {
    TRecursiveMutexLock guard(PoolLock);
    // SvrInfo is stored before the open, so later pooled connections use these parameters even
    // when the main open fails.
    SvrInfo = info;
  }
  if (!MainConn) MainConn = std::make_unique<TDbConnection>();
  try {
    const std::string connectionString = BuildConnectionString(info.DbInfo);
    MainConn->Close();
    MainConn->ConnectionTimeout = kConnectionTimeout;
    MainConn->LoginPrompt = false;
    MainConn->ConnectionString = connectionString;
    MainConn->Open();
    // A non-Access database answers OK here. Access also gets its DNS tables, and for a KitAndDns
    // server the cache load's reply replaces the reply from table creation.
    if (!SameText(info.DbInfo.DbType, "Access")) return "OK";
    std::string reply = CreateDnsTables(*MainConn);
    if (SameText(info.SvrKind, "KitAndDns")) reply = LoadDnsTable();
    return reply;
  } catch (const std::exception& error) {
    return error.what();
  }
}

std::unique_ptr<TDbConnection> TRmSvrDm::NewConnection(const TSvrInfo& info) {
  auto connection = std::make_unique<TDbConnection>();
  connection->ConnectionTimeout = kConnectionTimeout;
  connection->LoginPrompt = false;
  connection->ConnectionString = BuildConnectionString(info.DbInfo);
  connection->Open();
  return connection;
}

TDbConnection* TRmSvrDm::GetConnection() {
  TRecursiveMutexLock guard(PoolLock);
  for (auto& slot : ConnPool) {
    if (slot.Flag == "0") {
      CountSlotChange(PoolConnections, slot.Flag, "1");
      slot.Flag = "1";
      return slot.Object;
    }
  }
  TDbConnection* connection;
  // The first connection ever borrowed is MainConn itself, which makes it slot 0; each later slot
  // gets a newly opened connection.
  if (ConnPool.empty()) {
    if (!MainConn) throw EDatabaseError("Operation is not allowed when the object is closed.");
    connection = MainConn.get();
  } else {
    // A connection that cannot be opened leaves the pool as it was.
    PooledConnections.push_back(NewConnection(SvrInfo));
    connection = PooledConnections.back().get();
    // ConnCount equals the slot count before the push, so the name is the new slot's index: the
    // second slot is MyPool1.
    connection->Name = "MyPool" + std::to_string(ConnCount);
  }
  ConnPool.push_back({"1", connection});
  CountSlotChange(PoolConnections, "", "1");
  connection->Tag = static_cast<int>(ConnPool.size() - 1);
  ++ConnCount;
  return connection;
}

TDbQuery* TRmSvrDm::GetQuery() {
  TRecursiveMutexLock guard(PoolLock);
  for (auto& slot : QueryPool) {
    if (slot.Flag == "0") {
      // The connection is borrowed before the flag changes, so a failed open leaves this query
      // slot free. ReturnQuery gives the previous connection back, so each reuse borrows a fresh
      // one.
      slot.Object->Connection = GetConnection();
      CountSlotChange(PoolQueries, slot.Flag, "1");
      slot.Flag = "1";
      return slot.Object;
    }
  }
  auto query = std::make_unique<TDbQuery>();
  // A failed open here throws before the query joins the pool, so only the new query is discarded.
  query->Connection = GetConnection();
  query->Name = "MyPool" + std::to_string(QueryCount);
  QueryPool.push_back({"1", query.get()});
  CountSlotChange(PoolQueries, "", "1");
  query->Tag = static_cast<int>(QueryPool.size() - 1);
  PooledQueries.push_back(std::move(query));
  ++QueryCount;
  return PooledQueries.back().get();
}

void TRmSvrDm::ReturnConnection(TDbConnection* connection) {
  if (connection == nullptr) return;
  try {
    // The connection is closed before PoolLock is taken. Any failure, whether from Close or from a
    // Tag that no longer names this object's slot, is rethrown as the connection-return error.
    connection->Close();
    TRecursiveMutexLock guard(PoolLock);
    const int slot = connection->Tag;
    if (slot < 0 || static_cast<size_t>(slot) >= ConnPool.size() || ConnPool[static_cast<size_t>(slot)].Object != connection) {
      throw EDatabaseError("slot");
    }
    CountSlotChange(PoolConnections, ConnPool[static_cast<size_t>(slot)].Flag, "0");
    ConnPool[static_cast<size_t>(slot)].Flag = "0";
  } catch (...) {
    throw EDatabaseError(kConnectionReturnError);
  }
}

void TRmSvrDm::ReturnQuery(TDbQuery* query) {
  if (query == nullptr) return;
  // PoolLock is held across the close and the nested ReturnConnection. It is re-entrant, so the
  // inner lock does not block.
  TRecursiveMutexLock guard(PoolLock);
  try {
    query->Close();
    const int slot = query->Tag;
    if (slot < 0 || static_cast<size_t>(slot) >= QueryPool.size() || QueryPool[static_cast<size_t>(slot)].Object != query) {
      throw EDatabaseError("slot");
    }
    CountSlotChange(PoolQueries, QueryPool[static_cast<size_t>(slot)].Flag, "0");
    QueryPool[static_cast<size_t>(slot)].Flag = "0";
    // The query slot is already free when its connection goes back, so a failed connection return
    // still leaves the query slot free.
    ReturnConnection(query->Connection);
  } catch (...) {
    throw EDatabaseError(kQueryReturnError);
  }
}

bool TRmSvrDm::CheckConnection(TDbConnection& connection) {
  try {
    // When the probe throws, the connection is closed and reopened once; a failed reopen answers
    // false.
    connection.Execute("select 1 ");
    return true;
  } catch (...) {
  }
  try {
    connection.Close();
    connection.Open();
    return true;
  } catch (...) {
    return false;
  }
}

std::string TRmSvrDm::CreateDnsTables(TDbConnection& connection) {
  try {
    // The table list is read once, and each table missing from it is created.
    const std::vector<std::string> tables = connection.GetTableNames();
    if (!HasTable(tables, "tb_myFile")) {
      connection.Execute("CREATE TABLE tb_myFile(flName varchar(255)PRIMARY KEY,flSize int,flDate varchar(30),flContent Image)");
    }
    if (!HasTable(tables, "tb_myDns")) {
      connection.Execute("CREATE TABLE tb_myDns(UserName varchar(10) PRIMARY KEY,IpAddr varchar(50))");
    }
    return "OK";
  } catch (const std::exception& error) {
    return error.what();
  }
}

std::string TRmSvrDm::LoadDnsTable() {
  return RunQueryOperation(
      [&](TDbQuery& query) {
        query.SQL = "select UserName,IpAddr from tb_myDns ";
        query.Open();
        // The cache is rebuilt from empty only after the query opens, so rows with an empty
        // address are left out of it.
        TMutexLock guard(DnsCacheLock);
        DnsCache.clear();
        for (query.First(); !query.Eof(); query.Next()) {
          const std::string address = query.FieldByName("IpAddr");
          if (!address.empty()) DnsCache[LowerCase(query.FieldByName("UserName"))] = address;
        }
      },
      [](const std::string& message) { return "打开数据失败(" + message + ")"; });
}

size_t TRmSvrDm::ConnPoolCount() {
  TRecursiveMutexLock guard(PoolLock);
  return ConnPool.size();
}

size_t TRmSvrDm::QueryPoolCount() {
  TRecursiveMutexLock guard(PoolLock);
  return QueryPool.size();
}

std::string TRmSvrDm::ConnSlotFlag(size_t slot) {
  TRecursiveMutexLock guard(PoolLock);
  return slot < ConnPool.size() ? ConnPool[slot].Flag : std::string();
}

std::string TRmSvrDm::QuerySlotFlag(size_t slot) {
  TRecursiveMutexLock guard(PoolLock);
  return slot < QueryPool.size() ? QueryPool[slot].Flag : std::string();
}

void TRmSvrDm::InterruptAll() {
  TRecursiveMutexLock guard(PoolLock);
  if (MainConn) MainConn->Interrupt();
  for (auto& connection : PooledConnections) connection->Interrupt();
}

TSvrInfo TRmSvrDm::Info() {
  TRecursiveMutexLock guard(PoolLock);
  return SvrInfo;
}

std::string TRmSvrDm::DnsLookup(const std::string& userName) {
  // Names are matched without regard to case, as the login and SQL Server's
  // default collation match them: the cache is keyed by the lower-case name.
  TMutexLock guard(DnsCacheLock);
  auto found = DnsCache.find(LowerCase(userName));
  return found == DnsCache.end() ? std::string() : found->second;
}
