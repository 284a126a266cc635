/*
 * Tests TDbConnection and TDbQuery on embedded database files, from connection strings through
 * statements, transactions, session reuse and file locking. EmbeddedDbTest gives each test a fresh
 * file in a fresh folder and clears TSessionPool afterwards, so no idle session or lock carries
 * over. Locks held by another process are tested by starting this same program again. At start-up,
 * a static initializer reads HUBSVC_OTHER_PROCESS_DB and, when it is set, registers TOtherProcess.
 * That environment opens the file, writes the outcome beside it and exits before any test runs.
 */
#include "db/TDbConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "db/DatabaseFileCalls.h"
#include "db/DbHelpers.h"
#include "db/EDatabaseError.h"
#include "db/TConnectionTarget.h"
#include "db/TDbQuery.h"
#include "db/TSessionPool.h"
#include "platform/ProgramFolders.h"
#include "tests/common/TProgramRun.h"
#include "tests/common/TTempDir.h"
#include "tests/common/TestVariables.h"

namespace {

// The other process of OpenFromOtherProcess: this test program started again
// with HUBSVC_OTHER_PROCESS_DB set opens that file shared, writes how that
// went beside it and ends before any test runs. It runs as the test
// environment's set-up, once every static object of the program exists.
class TOtherProcess : public ::testing::Environment {
 public:
  explicit TOtherProcess(std::string file) : File(std::move(file)) {}
  void SetUp() override {
    // The result stays "opened" only if Open returned; otherwise it becomes the error text, which
    // the parent compares word for word.
    std::string result = "opened";
    try {
      TDbConnection other;
      other.ConnectionString = BuildJetConnStr(File, "", true);
      other.Open();
    } catch (const EDatabaseError& error) {
      result = error.what();
    }
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the exit on the next line.
    std::ofstream(File + ".result") << result;
    // std::_Exit ends the process at once with code 0, running no tests and no static destructors;
    // the parent reads any other exit code as a crash.
    std::_Exit(0);
  }

 private:
  const std::string File;
};

// The lambda runs during static initialization in every run of the program; without the variable
// it registers nothing and the tests run as usual.
const bool kRunAsOtherProcess = [] {
  const char* file = std::getenv("HUBSVC_OTHER_PROCESS_DB");
  // The environment is created with new and handed to gtest, which owns it from then on.
  if (file != nullptr) ::testing::AddGlobalTestEnvironment(new TOtherProcess(file));
  return file != nullptr;
}();

// An embedded database file in a fresh folder, and connections to it.
class EmbeddedDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    File = (Folder.Path() / "hq.mdb").string();
    // ASSERT_TRUE stops the test at once if the file cannot be made; CreateAccessDb also fails
    // over an existing file, as PasswordIsChecked shows.
    ASSERT_TRUE(CreateAccessDb(File, ""));
  }
  // Clearing the pool drops the idle sessions the test left, so the next test starts with an idle
  // count of zero and no lock left on any file.
  void TearDown() override { TSessionPool::Instance().Clear(); }

  // With the default shared = false the string asks for exclusive use. The connection is only set
  // up here; it opens on Open or on its first Execute.
  std::unique_ptr<TDbConnection> Connect(bool shared = false, const std::string& password = "") {
    auto connection = std::make_unique<TDbConnection>();
    connection->ConnectionString = BuildJetConnStr(File, password, shared);
    return connection;
  }

  // Opens the file shared from a fresh process (this test program run
  // again as the other process) and answers how that went.
  std::string OpenFromOtherProcess() {
    // The child gets the file path only through HUBSVC_OTHER_PROCESS_DB, which makes it act as
    // TOtherProcess.
    const TProgramRun run =
        RunProgram({ProgramFile()}, Folder.Path() / "other", "", {"HUBSVC_OTHER_PROCESS_DB=" + File});
    const std::string marker = File + ".result";
    std::ifstream in(marker);
    std::string result((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(marker.c_str());
    // A non-zero exit code gives "crashed" whatever the marker held, so a child that went on into
    // the tests instead of exiting cannot pass.
    return run.Code == 0 ? result : "crashed";
  }

  TTempDir Folder;
  std::string File;
};

}  // namespace

TEST(ConnectionString, ItemsAndQuotes) {
  // Keys come back lower-cased and trimmed, so "Extended Properties " gives "extended properties".
  auto items = ParseConnectionString(
      "Provider=Microsoft.Jet.OLEDB.4.0;Password=\"\";Data Source=/d/a;b.mdb;Mode=Share Deny None;"
      "Extended Properties = \"\"");
  EXPECT_EQ(items["provider"], "Microsoft.Jet.OLEDB.4.0");
  EXPECT_EQ(items["password"], "");
  EXPECT_EQ(items["data source"], "/d/a");  // ";" ends an unquoted value
  EXPECT_EQ(items["extended properties"], "");
  // Inside quotes, ";" does not end the value and a doubled quote stands for one, so "p;w""d"
  // gives p;w"d.
  auto quoted = ParseConnectionString("Password=\"p;w\"\"d\";User ID=eComm");
  EXPECT_EQ(quoted["password"], "p;w\"d");
  EXPECT_EQ(quoted["user id"], "eComm");
}

// ResolveConnectionString reads HUBSVC_DATA_DIR and HUBSVC_ODBC_DRIVER, so the test sets the first
// and clears the second before resolving anything.
TEST(ConnectionString, RoutesEachProvider) {
  TTempDir data;
  SetVariable("HUBSVC_DATA_DIR", data.Path().string());
  UnsetVariable("HUBSVC_ODBC_DRIVER");

  // The third argument of BuildJetConnStr is shared: false resolves to Exclusive and true does
  // not; this kind of string never creates a missing file.
  TConnectionTarget jet = ResolveConnectionString(BuildJetConnStr("/srv/hq.mdb", "pw", false));
  EXPECT_EQ(jet.Kind, TConnectionTarget::Embedded);
  EXPECT_EQ(jet.FilePath, "/srv/hq.mdb");
  EXPECT_EQ(jet.Password, "pw");
  EXPECT_TRUE(jet.Exclusive);
  EXPECT_FALSE(jet.CreateIfMissing);
  EXPECT_FALSE(ResolveConnectionString(BuildJetConnStr("/srv/hq.mdb", "", true)).Exclusive);

  // With no ODBC driver named, a server connection string resolves to an embedded file named after
  // its catalog in the data folder: catalog DINE gives <data>/DINE.db, created if missing.
  TConnectionTarget sql = ResolveConnectionString(BuildSqlConnStr("127.0.0.1,1433", "eComm", "x", "DINE"));
  EXPECT_EQ(sql.Kind, TConnectionTarget::Embedded);
  EXPECT_EQ(sql.FilePath, (data.Path() / "DINE.db").string());
  EXPECT_TRUE(sql.CreateIfMissing);
  EXPECT_EQ(sql.Catalog, "DINE");

  // Once a driver is named, the same kind of string becomes an ODBC string that carries host, port
  // and catalog; the variable is cleared right after, so later resolving is not affected.
  SetVariable("HUBSVC_ODBC_DRIVER", "PostgreSQL ANSI");
  TConnectionTarget odbc = ResolveConnectionString(BuildSqlConnStr("db.local,5433", "eComm", "x", "DINE"));
  UnsetVariable("HUBSVC_ODBC_DRIVER");
  EXPECT_EQ(odbc.Kind, TConnectionTarget::Odbc);
  EXPECT_NE(odbc.OdbcConnectionString.find("db.local"), std::string::npos);
  EXPECT_NE(odbc.OdbcConnectionString.find("5433"), std::string::npos);
  EXPECT_NE(odbc.OdbcConnectionString.find("DINE"), std::string::npos);

  // Refused: an unknown provider, a catalog that climbs out of the data folder with "..", and an
  // empty catalog.
  EXPECT_THROW(ResolveConnectionString("Provider=MSDASQL;Data Source=x"), EDatabaseError);
  EXPECT_THROW(ResolveConnectionString(BuildSqlConnStr("h", "u", "", "../etc/x")), EDatabaseError);
  EXPECT_THROW(ResolveConnectionString(BuildSqlConnStr("h", "u", "", "")), EDatabaseError);
  UnsetVariable("HUBSVC_DATA_DIR");
}

TEST_F(EmbeddedDbTest, StatementsQueriesAndParameters) {
  // Execute opens the connection on first use, which the Connected checks around it show.
  auto connection = Connect();
  EXPECT_FALSE(connection->Connected());
  connection->Execute("create table tbl_posInfo(name varchar(20) primary key, value varchar(50) not null, n int)");
  EXPECT_TRUE(connection->Connected());
  connection->Execute("insert into tbl_posInfo values('SysType','HQ',1),('名称','总部',NULL)");

  TDbQuery query;
  query.Connection = connection.get();
  // Rows come in n descending, so SysType (n = 1) comes first; field names match whatever their
  // case.
  query.SQL = "select name, value, n, n*2 as twice from tbl_posInfo order by n desc";
  query.Open();
  ASSERT_TRUE(query.Active());
  ASSERT_EQ(query.RecordCount(), 2u);
  EXPECT_EQ(query.FieldByName("NAME"), "SysType");
  EXPECT_EQ(query.FieldByName("Twice"), "2");
  EXPECT_EQ(query.FirstFieldBytes(), "SysType");
  query.Next();
  EXPECT_EQ(query.FieldByName("value"), "总部");
  EXPECT_TRUE(query.FieldValue("n").IsNull());
  query.Next();
  EXPECT_TRUE(query.Eof());
  // Past the last row, reading a field throws, as does naming a column the result lacks.
  EXPECT_THROW(query.FieldByName("name"), EDatabaseError);
  EXPECT_THROW(query.FieldValue("missing"), EDatabaseError);

  // Column details come from the base table: the computed n*2 has no base table, and ordinals
  // count from 1.
  const auto& columns = query.ResultSet().Columns;
  EXPECT_EQ(columns[0].DeclaredType, "varchar(20)");
  EXPECT_EQ(columns[0].BaseTable, "tbl_posInfo");
  EXPECT_EQ(columns[0].BaseColumnOrdinal, 1);
  EXPECT_TRUE(columns[0].PrimaryKey);
  EXPECT_TRUE(columns[1].NotNull);
  EXPECT_EQ(columns[2].BaseColumnOrdinal, 3);
  EXPECT_TRUE(columns[3].BaseTable.empty());

  std::string blob;
  // 300000 bytes that cycle through every byte value, zero included, check that a large binary
  // parameter is neither cut short at a NUL nor changed.
  for (int i = 0; i < 300000; ++i) blob += static_cast<char>(i % 256);
  connection->Execute("create table tb_myFile(flName varchar(255) primary key, flContent image)");
  query.SQL = "insert into tb_myFile(flName, flContent) values('a.bin', :flContent)";
  query.ParamByName("flContent").LoadFromStream(blob);
  query.ExecSQL();
  // The bound value is cleared before the next statement, which has no parameter.
  query.ClearParameters();
  query.SQL = "select flContent from tb_myFile where flName='a.bin'";
  query.Open();
  EXPECT_TRUE(query.FirstFieldBytes() == blob);
}

// A statement run again is kept prepared, and what is known of a table's
// columns is kept too: both must follow a change of the table made by
// another session between two runs of the same text.
TEST_F(EmbeddedDbTest, RepeatedStatementFollowsSchemaChangesOfOtherSessions) {
  auto reader = Connect(true);
  auto writer = Connect(true);
  writer->Execute("create table goods(id int primary key, name varchar(20))");
  writer->Execute("insert into goods values(1, 'tea')");
  TDbQuery query;
  query.Connection = reader.get();
  // Every call runs the same text on the reader, so each run after the first meets what the
  // session kept from the run before.
  const auto run = [&] {
    query.SQL = "select * from goods";
    query.Open();
    return query.ResultSet();
  };
  EXPECT_EQ(run().Columns.size(), 2u);
  EXPECT_EQ(run().Rows.size(), 1u);

  // The new column must show in the very next run, with its details: name price, ordinal 3, not
  // null, and the default 5 in the existing row.
  writer->Execute("alter table goods add column price int not null default 5");
  TResultSet widened = run();
  ASSERT_EQ(widened.Columns.size(), 3u);
  EXPECT_EQ(widened.Columns[2].BaseColumn, "price");
  EXPECT_EQ(widened.Columns[2].BaseColumnOrdinal, 3);
  EXPECT_TRUE(widened.Columns[2].NotNull);
  ASSERT_EQ(widened.Rows.at(0).size(), 3u);
  EXPECT_EQ(widened.Rows[0][2].IntegerValue, 5);

  writer->Execute("drop table goods");
  // While the table is gone, the kept statement must fail rather than return the old rows.
  EXPECT_THROW(run(), EDatabaseError);
  // Recreated with the columns in a new order, ordinals and primary key must follow the new table,
  // so id is now column 2.
  writer->Execute("create table goods(code varchar(9), id int primary key)");
  writer->Execute("insert into goods values('A1', 7)");
  TResultSet rebuilt = run();
  ASSERT_EQ(rebuilt.Columns.size(), 2u);
  EXPECT_EQ(rebuilt.Columns[0].BaseColumn, "code");
  EXPECT_FALSE(rebuilt.Columns[0].PrimaryKey);
  EXPECT_EQ(rebuilt.Columns[1].BaseColumnOrdinal, 2);
  EXPECT_TRUE(rebuilt.Columns[1].PrimaryKey);
  EXPECT_EQ(rebuilt.Rows.at(0).at(0).Bytes, "A1");
}

TEST_F(EmbeddedDbTest, NulByteEndsTheStatementText) {
  auto connection = Connect();
  // The length 35 takes in the NUL and the drop after it; only the create runs, so t still exists.
  connection->Execute(std::string("create table t(a int);\0drop table t", 35));
  EXPECT_EQ(connection->GetTableNames(), std::vector<std::string>{"t"});
  // With the NUL bytes first, the engine reads an empty statement, which runs without error.
  EXPECT_NO_THROW(connection->Execute(std::string("\0\0select 1", 10)));
}

TEST_F(EmbeddedDbTest, TransactionsCommitAndRollBack) {
  auto connection = Connect();
  connection->Execute("create table t(a int)");
  connection->BeginTrans();
  EXPECT_TRUE(connection->InTransaction());
  connection->Execute("insert into t values(1)");
  connection->RollbackTrans();
  EXPECT_FALSE(connection->InTransaction());
  connection->BeginTrans();
  connection->Execute("insert into t values(2)");
  connection->CommitTrans();
  // A transaction left open at close is rolled back, not lent to the next
  // user of the session.
  connection->BeginTrans();
  connection->Execute("insert into t values(3)");
  // Close with the transaction still open; insert 3 must be gone when the same object opens again
  // for the query below.
  connection->Close();

  TDbQuery query;
  query.Connection = connection.get();
  // group_concat over every a: only 2 remains, since 1 was rolled back and 3 was dropped at close.
  query.SQL = "select group_concat(a) as a from t";
  query.Open();
  EXPECT_EQ(query.FieldByName("a"), "2");
  EXPECT_EQ(connection->GetTableNames(), std::vector<std::string>{"t"});
}

// Close hands the session to TSessionPool, counted under its connection string; the next Open of
// that string takes it back, leaving none idle.
TEST_F(EmbeddedDbTest, ClosedSessionsAreReusedThroughThePool) {
  auto connection = Connect();
  connection->Open();
  connection->Close();
  EXPECT_EQ(TSessionPool::Instance().IdleCount(connection->ConnectionString), 1u);
  connection->Open();
  EXPECT_EQ(TSessionPool::Instance().IdleCount(connection->ConnectionString), 0u);
}

TEST_F(EmbeddedDbTest, ConcurrentWritersOfOneProcessWait) {
  Connect()->Execute("create table t(worker int, n int)");
  std::vector<std::thread> workers;
  // Six threads with a connection each run 40 short transactions, closing after every commit, so
  // sessions pass through the pool between threads; no insert may fail on a busy file, and 6 × 40
  // = 240 rows.
  for (int w = 0; w < 6; ++w) {
    workers.emplace_back([this, w] {
      auto connection = Connect();
      for (int n = 0; n < 40; ++n) {
        connection->BeginTrans();
        connection->Execute("insert into t values(" + std::to_string(w) + "," + std::to_string(n) + ")");
        connection->CommitTrans();
        connection->Close();
      }
    });
  }
  for (auto& worker : workers) worker.join();
  TDbQuery query;
  auto connection = Connect();
  query.Connection = connection.get();
  query.SQL = "select count(*) as c from t";
  query.Open();
  EXPECT_EQ(query.FieldByName("c"), "240");
}

// A writer of this process waits behind an open transaction of another
// session no longer than its command time-out, fails as the engine does,
// and the writers after it are not held back by its place in the line.
TEST_F(EmbeddedDbTest, WriterPastItsTimeOutFailsAndTheLineGoesOn) {
  auto holder = Connect();
  holder->Execute("create table t(a int)");
  // The open transaction with a write holds the file against every other writer until the commit
  // below.
  holder->BeginTrans();
  holder->Execute("insert into t values(1)");

  auto impatient = Connect();
  // The time-out is counted in seconds: 1 lets the write wait about a second, which the 900 ms
  // lower bound checks.
  impatient->CommandTimeout = 1;
  const auto start = std::chrono::steady_clock::now();
  try {
    impatient->Execute("insert into t values(2)");
    ADD_FAILURE() << "the write did not wait for the open transaction";
  } catch (const EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "database is locked");
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));

  // This writer keeps the default time-out and starts while holder still holds the file; the 100
  // ms sleep lets it begin waiting before the commit, and its insert must go through once the
  // commit lets it.
  std::thread patient([this] { Connect()->Execute("insert into t values(3)"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  holder->CommitTrans();
  patient.join();
  TDbQuery query;
  query.Connection = holder.get();
  query.SQL = "select group_concat(a) as c from (select a from t order by a)";
  query.Open();
  // 1 comes from holder and 3 from the waiting thread; 2 was refused.
  EXPECT_EQ(query.FieldByName("c"), "1,3");
}

TEST_F(EmbeddedDbTest, ExclusiveUseKeepsOtherProcessesOut) {
  auto exclusive = Connect(false);
  exclusive->Open();
  auto ownSecond = Connect(true);
  // A second connection of the same process runs even while the first holds the file for exclusive
  // use.
  EXPECT_NO_THROW(ownSecond->Execute("select 1 "));  // this process shares it
  EXPECT_EQ(OpenFromOtherProcess(), "Could not use '" + File + "'; file already in use.");

  exclusive->Close();
  ownSecond->Close();
  // The pool is cleared as well, so no idle session is left open on the file before the child
  // tries again.
  TSessionPool::Instance().Clear();
  EXPECT_EQ(OpenFromOtherProcess(), "opened");
}

// A lock taken through a handle of its own stands for another process's:
// locks belong to the handle, not to the process.
TEST_F(EmbeddedDbTest, RefusedExclusiveUseLeavesTheSharingSessionsTheirLock) {
  auto shared = Connect(true);
  shared->Open();
  // OpenForLocking gives a handle of its own, outside every session of this process.
  const dbfiles::TFileHandle other = dbfiles::OpenForLocking(File);
  ASSERT_TRUE(dbfiles::TryLock(other, false));  // another process shares the file too
  try {
    // Exclusive use must be refused while any other handle holds a shared lock.
    Connect(false)->Open();
    ADD_FAILURE() << "exclusive use while another process shares the file";
  } catch (const EDatabaseError& error) {
    EXPECT_EQ(std::string(error.what()), "Could not use '" + File + "'; file already in use.");
  }
  // Closing the handle drops only its own lock; the sharing session's lock must stay.
  dbfiles::CloseFile(other);
  // This process still shares the file, so no other may take it for
  // exclusive use.
  const dbfiles::TFileHandle outsider = dbfiles::OpenForLocking(File);
  EXPECT_FALSE(dbfiles::TryLock(outsider, true));
  dbfiles::CloseFile(outsider);
}

TEST_F(EmbeddedDbTest, PasswordIsChecked) {
  const std::string locked = (Folder.Path() / "locked.mdb").string();
  ASSERT_TRUE(CreateAccessDb(locked, "秘密"));
  EXPECT_FALSE(CreateAccessDb(locked, "other"));  // never over an existing file

  struct {
    const char* password;
    bool opens;
  } cases[] = {{"秘密", true}, {"", false}, {"wrong", false}};
  for (const auto& c : cases) {
    TDbConnection connection;
    connection.ConnectionString = BuildJetConnStr(locked, c.password, false);
    if (c.opens) {
      EXPECT_NO_THROW(connection.Open()) << c.password;
      EXPECT_TRUE(connection.GetTableNames().empty());  // the access check is no user table
    } else {
      EXPECT_THROW(connection.Open(), EDatabaseError) << c.password;
    }
  }
}

TEST_F(EmbeddedDbTest, RealJetFileIsRefusedUntouched) {
  const std::string jet = (Folder.Path() / "old.mdb").string();
  // A 24-byte header of the older format followed by 2000 filler bytes, so the file is large
  // enough to be read as a database.
  std::string header("\x00\x01\x00\x00Standard Jet DB\x00\x01\x00\x00\x00", 24);
  header += std::string(2000, '\x5A');
  std::ofstream(jet, std::ios::binary) << header;
  TDbConnection connection;
  connection.ConnectionString = BuildJetConnStr(jet, "", false);
  try {
    connection.Open();
    FAIL() << "a Jet file opened";
  } catch (const EDatabaseError& error) {
    EXPECT_NE(std::string(error.what()).find("Jet"), std::string::npos);
  }
  std::ifstream in(jet, std::ios::binary);
  std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Refusing the file must leave it byte for byte as it was written.
  EXPECT_EQ(after, header);
}

TEST_F(EmbeddedDbTest, MissingFileAndBadStatementsReportTheDriversText) {
  TDbConnection missing;
  missing.ConnectionString = BuildJetConnStr((Folder.Path() / "none.mdb").string(), "", false);
  // A missing file is not created, because this kind of connection string resolves with
  // CreateIfMissing false.
  EXPECT_THROW(missing.Open(), EDatabaseError);
  auto connection = Connect();
  try {
    connection->Execute("select * from no_such_table");
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_NE(std::string(error.what()).find("no_such_table"), std::string::npos);
  }
}

// The recursive query never ends on its own; another thread calls Interrupt after 200 ms, and
// Execute must then throw.
TEST_F(EmbeddedDbTest, InterruptEndsALongStatement) {
  auto connection = Connect();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    connection->Interrupt();
  });
  EXPECT_THROW(connection->Execute("with recursive c(x) as (select 1 union all select x+1 from c) "
                                   "select count(*) from c"),
               EDatabaseError);
  stopper.join();
}
