#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "service/TRmSvrDm.h"
#include "adtg/AdtgReader.h"
#include "db/TSessionPool.h"
#include "net/StreamPacking.h"
#include "tests/common/TAddressSpaceLimit.h"
#include "tests/common/TTempDir.h"
#include "tests/common/TestVariables.h"

namespace {

const char kLostConnectionReply[] = "连接数据库失败,本地连接丢失!";

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Rows of a query through the data module's own pool: fields joined by "|",
// rows ended by ";".
std::string Rows(TRmSvrDm& dataModule, const std::string& sql) {
  TBorrowedQuery query = dataModule.BorrowQuery();
  query->SQL = sql;
  query->Open();
  std::string rows;
  for (query->First(); !query->Eof(); query->Next()) {
    for (size_t i = 0; i < query->ResultSet().Columns.size(); ++i) {
      if (i > 0) rows += "|";
      rows += query->FieldByName(query->ResultSet().Columns[i].Name);
    }
    rows += ";";
  }
  query.Return();
  return rows;
}

// Records the progress texts of a batch and answers false from the text
// named by stopAt on, as a session whose client has gone does. A client that
// left quietly after its last progress text took every text but is no
// longer there before the commit.
struct TProgressRecorder {
  std::vector<std::string> Texts;
  std::string StopAt;
  bool Stopped = false;
  bool LeftQuietly = false;

  std::function<bool(const std::string&)> Sink() {
    return [this](const std::string& text) {
      Texts.push_back(text);
      if (text == StopAt) Stopped = true;
      return !Stopped;
    };
  }
  std::function<bool()> Present() {
    return [this] { return !Stopped && !LeftQuietly; };
  }
};

std::vector<std::string> InsertLines(int count, const std::string& table = "t") {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) lines.push_back("insert into " + table + "(n) values(" + std::to_string(i) + ")");
  return lines;
}

// A batch packet's text holding the lines.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// The data module on an Access database: an embedded file in a fresh
// folder, with the tables the operations use.
class DataOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    File = (Folder.Path() / "hq.mdb").string();
    TSvrInfo info;
    info.DbInfo.DbType = "Access";
    info.DbInfo.DbName = File;
    info.SvrKind = "ZIRuvuvo";
    ASSERT_EQ(DataModule.OpenDatabase(info), "OK");
    TBorrowedConnection connection = DataModule.BorrowConnection();
    connection->Execute(
        "create table tbl_posInfo(name varchar(20), value varchar(50));"
        "insert into tbl_posInfo values('SysType','HQ'),('名称','总部');"
        "create table ts_SqlLog(id integer primary key, tranData text, warehouseID varchar(20));"
        "create table t(n int not null, name varchar(20));");
    connection.Return();
  }
  void TearDown() override { TSessionPool::Instance().Clear(); }

  void ExpectEverythingReturned() {
    for (size_t slot = 0; slot < DataModule.QueryPoolCount(); ++slot) EXPECT_EQ(DataModule.QuerySlotFlag(slot), "0");
    for (size_t slot = 0; slot < DataModule.ConnPoolCount(); ++slot) EXPECT_EQ(DataModule.ConnSlotFlag(slot), "0");
  }

  TTempDir Folder;
  std::string File;
  TRmSvrDm DataModule;
};

}  // namespace

TEST_F(DataOperationsTest, ReadParam) {
  std::string value = "old";
  EXPECT_EQ(DataModule.ReadParam("SysType", value), "OK");
  EXPECT_EQ(value, "HQ");
  EXPECT_EQ(DataModule.ReadParam("名称", value), "OK");
  EXPECT_EQ(value, "总部");
  EXPECT_EQ(DataModule.ReadParam("NoSuchName", value), "OK");
  EXPECT_EQ(value, "");

  EXPECT_EQ(DataModule.ExecSql("drop table tbl_posInfo"), "OK");
  value = "kept";
  EXPECT_TRUE(StartsWith(DataModule.ReadParam("SysType", value), "读参数失败(no such table: tbl_posInfo"));
  EXPECT_EQ(value, "kept");
  ExpectEverythingReturned();
}

TEST_F(DataOperationsTest, ExecSqlAndOpenSql) {
  EXPECT_EQ(DataModule.ExecSql("insert into t values(1,'一'),(2,'two')"), "OK");
  const std::string bad = "insert into t valuez(3)";
  const std::string reply = DataModule.ExecSql(bad);
  EXPECT_TRUE(StartsWith(reply, "执行SQL出错(")) << reply;
  EXPECT_EQ(reply.substr(reply.size() - bad.size() - 1), ")" + bad);
  EXPECT_GT(reply.size(), std::string("执行SQL出错()").size() + bad.size());  // the provider's message is there

  std::string stream;
  ASSERT_EQ(DataModule.OpenSql("select n, name from t order by n", stream), "OK");
  const TAdtgImage image = ReadAdtg(stream);
  ASSERT_EQ(image.Columns.size(), 2u);
  EXPECT_EQ(image.Columns[1].Name, "name");
  ASSERT_EQ(image.Rows.size(), 2u);
  EXPECT_EQ(image.Rows[0].Values[0], "1");
  EXPECT_EQ(image.Rows[0].Values[1], "一");
  EXPECT_EQ(image.Rows[1].Values[1], "two");

  for (const char* noResult : {"update t set n = n + 10", "select * from missing_table"}) {
    std::string unused;
    EXPECT_TRUE(StartsWith(DataModule.OpenSql(noResult, unused), "打开数据失败(")) << noResult;
  }
  ExpectEverythingReturned();
}

TEST_F(DataOperationsTest, BlobRoundTrip) {
  ASSERT_EQ(DataModule.ExecSql("create table files(flName varchar(255) primary key, flContent image)"), "OK");
  std::string blob;
  for (int i = 0; i < 3 * 1024 * 1024 + 7; ++i) blob += static_cast<char>((i * 7 + i / 256) % 256);
  EXPECT_EQ(DataModule.SaveBlob("insert into files(flName, flContent) values('a.bin', :flContent)", blob), "OK");
  std::string read;
  ASSERT_EQ(DataModule.ReadBlob("select flContent from files where flName = 'a.bin'", read), "OK");
  EXPECT_TRUE(read == blob);

  // The blob is not left behind for the next statement of the pooled query.
  EXPECT_EQ(DataModule.SaveBlob("update files set flContent = :data where flName = 'a.bin'", ""), "OK");
  ASSERT_EQ(DataModule.ReadBlob("select flContent from files", read), "OK");
  EXPECT_EQ(read, "");

  std::string unused;
  EXPECT_TRUE(StartsWith(DataModule.SaveBlob("insert into files(flName) values('b')", blob), "保存Blob字段("));
  EXPECT_TRUE(StartsWith(DataModule.ReadBlob("select flContent from files where flName = 'none'", unused),
                         "读取Blob字段("));
  EXPECT_TRUE(StartsWith(DataModule.ReadBlob("select x from missing_table", unused), "读取Blob字段("));
  ExpectEverythingReturned();
}

TEST_F(DataOperationsTest, BatchProgressCommitAndRollback) {
  std::vector<std::string> padded = InsertLines(450);
  padded[7] = " \t" + padded[7] + "\x02\x01 ";
  std::vector<std::string> failing300 = InsertLines(450);
  failing300[299] = "insert into t(n) values(NULL)";  // not null
  const std::vector<std::string> blanks = {"", "  ", "\t\x02", "\x01"};

  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::string stopAt;
    std::vector<std::string> progress;
    bool leftQuietly;
    std::string reply;  // a text ending in "(" stands for a prefix
    int rowsLeft;
  } cases[] = {
      {"450 lines", padded, "", {"↑1/450", "↑201/450", "↑401/450", "处理完成!"}, false, "OK", 450},
      {"300th line fails", failing300, "", {"↑1/450", "↑201/450"}, false, "数据包执行失败(", 0},
      {"client gone at 201",
       InsertLines(450),
       "↑201/450",
       {"↑1/450", "↑201/450"},
       false,
       "数据包执行失败(批量数据取消,客户端异常断开!)",
       0},
      {"client gone at the end",
       InsertLines(3),
       "处理完成!",
       {"↑1/3", "处理完成!"},
       false,
       "数据包执行失败(批量数据取消,客户端异常断开!)",
       0},
      {"client gone after taking every progress text",
       InsertLines(3),
       "",
       {"↑1/3", "处理完成!"},
       true,
       "数据包执行失败(批量数据取消,客户端异常断开!)",
       0},
      {"blank lines only", blanks, "", {"↑1/4", "处理完成!"}, false, "OK", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(DataModule.ExecSql("delete from t"), "OK");
    TProgressRecorder recorder;
    recorder.StopAt = c.stopAt;
    recorder.LeftQuietly = c.leftQuietly;
    const std::string reply = DataModule.ExecBatch(TBatchLines(Joined(c.lines)), recorder.Sink(), recorder.Present());
    if (c.reply.back() == '(') {
      EXPECT_TRUE(StartsWith(reply, c.reply) && reply.back() == ')') << reply;
    } else {
      EXPECT_EQ(reply, c.reply);
    }
    EXPECT_EQ(recorder.Texts, c.progress);
    EXPECT_EQ(Rows(DataModule, "select count(*) from t"), std::to_string(c.rowsLeft) + ";");
    ExpectEverythingReturned();
  }
}

TEST_F(DataOperationsTest, LogOfStatementsKeepsThemUnchanged) {
  const std::string quoted = "update t set name = 'it''s' where name = 'its'";
  EXPECT_EQ(DataModule.LogSql(quoted), "OK");
  EXPECT_EQ(DataModule.LogSqlList(TBatchLines("insert into t values(1,'a''b')\n\n  delete from t  ")), "OK");
  EXPECT_EQ(Rows(DataModule, "select tranData, warehouseID from ts_SqlLog order by id"),
            quoted + "|;insert into t values(1,'a''b')|;|;  delete from t  |;");

  ASSERT_EQ(DataModule.ExecSql("drop table ts_SqlLog"), "OK");
  const std::string reply = DataModule.LogSql("select 'x'");
  EXPECT_TRUE(StartsWith(reply, "执行SQL出错(")) << reply;
  EXPECT_NE(reply.find(")insert into ts_SqlLog(tranData,warehouseID) values('select ''x''','')"), std::string::npos)
      << reply;
  EXPECT_TRUE(StartsWith(DataModule.LogSqlList(TBatchLines("a\nb")), "打开数据失败("));
}

// A batch lent the main connection keeps it to itself until its transaction
// ends: a log entry written meanwhile is not swept away by its rollback.
TEST_F(DataOperationsTest, BatchOnTheMainConnectionIsNotEnteredByTheLog) {
  std::thread logger;
  std::vector<std::string> lines = InsertLines(2);
  lines.push_back("this is no statement");
  const std::string reply = DataModule.ExecBatch(
      TBatchLines(Joined(lines)),
      [&](const std::string& text) {
        if (text == "↑1/3") {
          logger = std::thread([this] { EXPECT_EQ(DataModule.LogSql("logged meanwhile"), "OK"); });
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return true;
      },
      [] { return true; });
  logger.join();
  EXPECT_TRUE(StartsWith(reply, "数据包执行失败(")) << reply;
  EXPECT_EQ(Rows(DataModule, "select tranData from ts_SqlLog"), "logged meanwhile;");
  EXPECT_EQ(Rows(DataModule, "select count(*) from t"), "0;");
}

TEST_F(DataOperationsTest, LostDatabaseIsReportedAndEverythingReturned) {
  DataModule.MainConnection()->Close();
  TSessionPool::Instance().Clear();
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(File + suffix);

  std::string value, stream;
  TProgressRecorder recorder;
  EXPECT_EQ(DataModule.ReadParam("SysType", value), kLostConnectionReply);
  EXPECT_EQ(DataModule.ExecSql("delete from t"), kLostConnectionReply);
  EXPECT_EQ(DataModule.OpenSql("select 1", stream), kLostConnectionReply);
  EXPECT_EQ(DataModule.SaveBlob("update t set name = :b", "x"), kLostConnectionReply);
  EXPECT_EQ(DataModule.ReadBlob("select name from t", stream), kLostConnectionReply);
  EXPECT_EQ(DataModule.ExecBatch(TBatchLines("delete from t"), recorder.Sink(), recorder.Present()), kLostConnectionReply);
  EXPECT_TRUE(recorder.Texts.empty());
  EXPECT_EQ(DataModule.LogSql("delete from t"), kLostConnectionReply);
  EXPECT_EQ(DataModule.LogSqlList(TBatchLines("delete from t")), kLostConnectionReply);
  ExpectEverythingReturned();
  EXPECT_FALSE(std::filesystem::exists(File));
}

// A whole table answered as command 2 answers it: the data module's query
// and its ADTG image, then the packing (the query is back in its pool by
// then). 100 000 rows of mixed columns make an image of about 9 MB; the
// reply is made with room for three images and the engine's own few MiB
// above what the process holds, and keeps every value.
TEST_F(DataOperationsTest, LargeQueryReplyFitsInAFewTimesItsImage) {
  constexpr size_t kRows = 100000;
  constexpr size_t kImageBytes = kRows * 88;  // at least
  constexpr size_t kHeadroom = 3 * kImageBytes + (8u << 20);
  ASSERT_EQ(DataModule.ExecSql("create table wide(id int primary key, code varchar(20), name varchar(40),"
                               " price decimal(12,2), qty int, amount float, made datetime, memo varchar(60))"),
            "OK");
  ASSERT_EQ(DataModule.ExecSql("insert into wide select i, printf('P%06d', i), '商品 ' || i, i % 997 + 0.25,"
                               " i % 1000, i * 1.5, printf('2026-%02d-%02d 10:%02d:00', 1 + i % 12, 1 + i % 28,"
                               " i % 60), '备注 goods ' || i from (with recursive n(i) as (select 1 union all"
                               " select i + 1 from n where i < " + std::to_string(kRows) + ") select i from n)"),
            "OK");
  std::string stream;
  std::string reply;
  {
    TAddressSpaceLimit cap(kHeadroom);
    reply = DataModule.OpenSql("select * from wide", stream);
    try {
      if (reply == "OK") PackStream(stream);
    } catch (const std::exception& error) {
      reply = error.what();
    }
  }
  ASSERT_EQ(reply, "OK");
  UnpackStream(stream);
  EXPECT_GE(stream.size(), kImageBytes);  // so the cap leaves no room for a fourth image
  const TAdtgImage image = ReadAdtg(stream);
  ASSERT_EQ(image.Rows.size(), kRows);
  for (size_t row = 0; row < kRows; ++row) {
    const size_t i = row + 1;
    char code[16], amount[32], made[32];
    std::snprintf(code, sizeof code, "P%06zu", i);
    *std::to_chars(amount, amount + sizeof amount - 1, static_cast<double>(i) * 1.5).ptr = '\0';
    std::snprintf(made, sizeof made, "2026-%02zu-%02zu 10:%02zu:00.000", 1 + i % 12, 1 + i % 28, i % 60);
    const std::vector<std::optional<std::string>> expected = {
        std::to_string(i),        code, "商品 " + std::to_string(i), std::to_string(i % 997) + ".25",
        std::to_string(i % 1000), amount, made,                      "备注 goods " + std::to_string(i)};
    ASSERT_EQ(image.Rows[row].Values, expected) << "row " << i;
  }
  ExpectEverythingReturned();
}

namespace {

// The data operations on the real PostgreSQL server of the test script
// (HUBSVC_TEST_PG_PORT and HUBSVC_TEST_PG_DIR), which other tests share:
// each test works in a table of its own.
class OdbcDataOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* port = std::getenv("HUBSVC_TEST_PG_PORT");
    if (!port || !std::getenv("HUBSVC_TEST_PG_DIR")) GTEST_SKIP() << "no PostgreSQL server for this run";
    SetVariable("HUBSVC_ODBC_DRIVER", "PostgreSQL ANSI");
    TSvrInfo info;
    info.DbInfo = {"MsSql", "127.0.0.1", port, "DINE", "eComm", "hubsvc-test"};
    info.SvrKind = "Hubsvc";
    ASSERT_EQ(DataModule.OpenDatabase(info), "OK");
    Table = "ops_" + std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(DataModule.ExecSql("create table " + Table + "(n int not null, name varchar(20))"), "OK");
  }
  void TearDown() override {
    if (!Table.empty()) DataModule.ExecSql("drop table " + Table);
    UnsetVariable("HUBSVC_ODBC_DRIVER");
    TSessionPool::Instance().Clear();
  }

  TRmSvrDm DataModule;
  std::string Table;
};

}  // namespace

TEST_F(OdbcDataOperations, StatementsAndQueries) {
  EXPECT_EQ(DataModule.ExecSql("insert into " + Table + " values(1,'一'),(2,'two')"), "OK");
  const std::string bad = "insert into " + Table + " valuez(3)";
  const std::string reply = DataModule.ExecSql(bad);
  EXPECT_TRUE(StartsWith(reply, "执行SQL出错(") && reply.size() > bad.size()) << reply;
  EXPECT_EQ(reply.substr(reply.size() - bad.size() - 1), ")" + bad);

  std::string stream;
  ASSERT_EQ(DataModule.OpenSql("select n, name from " + Table + " order by n", stream), "OK");
  const TAdtgImage image = ReadAdtg(stream);
  ASSERT_EQ(image.Rows.size(), 2u);
  EXPECT_EQ(image.Rows[0].Values[1], "一");
  EXPECT_EQ(image.Rows[1].Values[0], "2");
  EXPECT_TRUE(StartsWith(DataModule.OpenSql("update " + Table + " set n = n + 1", stream), "打开数据失败("));
}

TEST_F(OdbcDataOperations, BatchCommitsOrRollsBack) {
  std::vector<std::string> lines = InsertLines(450, Table);
  TProgressRecorder good;
  EXPECT_EQ(DataModule.ExecBatch(TBatchLines(Joined(lines)), good.Sink(), good.Present()), "OK");
  EXPECT_EQ(good.Texts, (std::vector<std::string>{"↑1/450", "↑201/450", "↑401/450", "处理完成!"}));
  EXPECT_EQ(Rows(DataModule, "select count(*) from " + Table), "450;");

  lines[299] = "insert into " + Table + "(n) values(NULL)";
  TProgressRecorder failing;
  const std::string reply = DataModule.ExecBatch(TBatchLines(Joined(lines)), failing.Sink(), failing.Present());
  EXPECT_TRUE(StartsWith(reply, "数据包执行失败(")) << reply;
  EXPECT_EQ(failing.Texts, (std::vector<std::string>{"↑1/450", "↑201/450"}));
  EXPECT_EQ(Rows(DataModule, "select count(*) from " + Table), "450;");
}
