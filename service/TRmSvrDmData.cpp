// The data operations of TRmSvrDm: one statement, a query handed back as an
// ADTG image, blob store and fetch, a batch in one transaction with progress
// reports, and the SQL log. Each answers "OK" or its message; only the
// pools' return errors escape, after the reply was made.
#include <string>
#include <vector>

#include "service/TRmSvrDm.h"
#include "db/DbHelpers.h"
#include "db/EDatabaseError.h"
#include "db/NamedParameters.h"
#include "platform/TMetrics.h"
#include "platform/TextHelpers.h"

namespace {

const char kBatchCancelled[] = "批量数据取消,客户端异常断开!";
// A batch reports its progress after every this many lines.
constexpr size_t kProgressStep = 200;
constexpr int kBatchCommandTimeout = 9999;

TMetrics::TCounter BatchLines("hubsvc_batch_lines_total",
                              "Lines of batches (command 110) run in their transaction, committed or not.");
enum TBatchResult : size_t { brCommitted, brRolledBack };
TMetrics::TCounter Batches("hubsvc_batches_total", "Batches (command 110) run in a transaction, by outcome.",
                           {TMetrics::Label("result", "committed"), TMetrics::Label("result", "rolled_back")});

std::string SqlLogInsert(const std::string& statement) {
  return "insert into ts_SqlLog(tranData,warehouseID) values('" + ReplaceText("'", "''", statement) + "','')";
}

void RollbackQuietly(TDbConnection& connection) {
  try {
    if (connection.InTransaction()) connection.RollbackTrans();
  } catch (...) {
  }
}

}  // namespace

std::string TRmSvrDm::RunQueryOperation(const std::function<void(TDbQuery&)>& work,
                                        const std::function<std::string(const std::string&)>& errorReply) {
  TBorrowedQuery query = BorrowQuery();
  std::string reply;
  if (!CheckConnection(*query->Connection)) {
    reply = kConnectionLost;
  } else {
    try {
      query->Close();
      work(*query);
      reply = "OK";
    } catch (const std::exception& error) {
      reply = errorReply(error.what());
    }
  }
  query.Return();
  return reply;
}

std::string TRmSvrDm::ReadParam(const std::string& name, std::string& value) {
  return RunQueryOperation(
      [&](TDbQuery& query) {
        query.SQL = "select value from tbl_posInfo where name = '" + name + "' ";
        query.Open();
        value = query.Eof() ? std::string() : query.FieldByName("value");
      },
      [](const std::string& message) { return "读参数失败(" + message + ")"; });
}

std::string TRmSvrDm::ExecSql(const std::string& statement) {
  return RunQueryOperation(
      [&](TDbQuery& query) {
        query.SQL = statement;
        query.ExecSQL();
      },
      [&](const std::string& message) { return "执行SQL出错(" + message + ")" + statement; });
}

std::string TRmSvrDm::OpenSql(const std::string& statement, std::string& stream, std::string* refusal) {
  bool saved = false;
  const std::string reply = RunQueryOperation(
      [&](TDbQuery& query) {
        query.SQL = statement;
        query.Open();
        saved = SaveRecordsetToStream(&query, stream, refusal);
      },
      [](const std::string& message) { return "打开数据失败(" + message + ")"; });
  return reply == "OK" && !saved ? "写入流数据失败!" : reply;
}

std::string TRmSvrDm::SaveBlob(const std::string& statement, const std::string& stream) {
  return RunQueryOperation(
      [&](TDbQuery& query) {
        // The blob is not kept for the query's next borrower, whatever
        // happens.
        struct TClearParameters {
          TDbQuery& Query;
          ~TClearParameters() { Query.ClearParameters(); }
        } clearAfter{query};
        query.ClearParameters();
        query.SQL = statement;
        // The first ":name" marker of the statement takes the blob.
        const std::vector<std::string> names = RewriteNamedParameters(statement).ParameterNames;
        if (names.empty()) throw EDatabaseError("Parameter object is improperly defined. The statement has no parameter.");
        query.ParamByName(names.front()).LoadFromStream(stream);
        query.ExecSQL();
      },
      [](const std::string& message) { return "保存Blob字段(" + message + ")"; });
}

std::string TRmSvrDm::ReadBlob(const std::string& statement, std::string& stream) {
  return RunQueryOperation(
      [&](TDbQuery& query) {
        query.SQL = statement;
        query.Open();
        // No row is an error; a first field that is not binary gives its text
        // bytes, NULL an empty stream.
        stream = query.FirstFieldBytes();
      },
      [](const std::string& message) { return "读取Blob字段(" + message + ")"; });
}

std::string TRmSvrDm::ExecBatch(const TBatchLines& lines,
                                const std::function<bool(const std::string&)>& sink,
                                const std::function<bool()>& clientPresent) {
  TBorrowedConnection connection = BorrowConnection();
  std::string reply;
  {
    // Nothing else may run on the connection inside the batch's transaction:
    // MainConn, lent as slot 0, is also used directly by the SQL log.
    TRecursiveMutexLock useGuard(connection->UseLock);
    if (!CheckConnection(*connection)) {
      reply = kConnectionLost;
    } else {
      try {
        connection->CommandTimeout = kBatchCommandTimeout;
        if (!connection->InTransaction()) connection->BeginTrans();
        const std::string count = std::to_string(lines.size());
        size_t i = 0;
        for (const std::string_view text : lines) {
          const std::string line = Trim(std::string(text));
          if (!line.empty()) connection->Execute(line);
          BatchLines.Add();
          if (i % kProgressStep == 0 && !sink("↑" + std::to_string(i + 1) + "/" + count)) {
            throw EDatabaseError(kBatchCancelled);
          }
          ++i;
        }
        if (!sink("处理完成!")) throw EDatabaseError(kBatchCancelled);
        // A client that closed after its last progress text can still take
        // that text: off loopback its reset comes a round trip later. Its
        // end of stream is already here, so it is looked for before the
        // commit.
        if (!clientPresent()) throw EDatabaseError(kBatchCancelled);
        if (connection->InTransaction()) connection->CommitTrans();
        Batches.Add(1, brCommitted);
        reply = "OK";
      } catch (const std::exception& error) {
        RollbackQuietly(*connection);
        Batches.Add(1, brRolledBack);
        reply = std::string("数据包执行失败(") + error.what() + ")";
      }
    }
  }
  connection.Return();
  return reply;
}

std::string TRmSvrDm::LogSql(const std::string& statement) {
  TDbConnection* main = MainConnection();
  if (main == nullptr) return kConnectionLost;
  TRecursiveMutexLock useGuard(main->UseLock);
  if (!CheckConnection(*main)) return kConnectionLost;
  const std::string insert = SqlLogInsert(statement);
  try {
    main->Execute(insert);
    return "OK";
  } catch (const std::exception& error) {
    return std::string("执行SQL出错(") + error.what() + ")" + insert;
  }
}

std::string TRmSvrDm::LogSqlList(const TBatchLines& lines) {
  TDbConnection* main = MainConnection();
  if (main == nullptr) return kConnectionLost;
  // The log's transaction holds MainConn: other users wait for its end.
  TRecursiveMutexLock useGuard(main->UseLock);
  if (!CheckConnection(*main)) return kConnectionLost;
  try {
    if (!main->InTransaction()) main->BeginTrans();
    for (const std::string_view line : lines) main->Execute(SqlLogInsert(std::string(line)));
    if (main->InTransaction()) main->CommitTrans();
    return "OK";
  } catch (const std::exception& error) {
    RollbackQuietly(*main);
    return std::string("打开数据失败(") + error.what() + ")";
  }
}
