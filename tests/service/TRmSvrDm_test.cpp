/*
 * Tests the data module's pools of connections and queries, over an Access file and, when the
 * environment names a PostgreSQL server, over ODBC. Each test opens a database, borrows and
 * returns connections and queries, then checks pool counts and slot flags, where "0" marks a free
 * slot and "1" a lent one. Borrow guards hand back what they hold when they leave scope or when
 * Return() is called. Teardown clears the process-wide session pool so that no open session
 * carries into the next test.
 */
#include "service/TRmSvrDm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <algorithm>
#include <thread>

#include "db/EDatabaseError.h"
#include "db/TSessionPool.h"
#include "tests/common/TTempDir.h"
#include "tests/common/TestVariables.h"

namespace {

// Describes an Access database at file; the kind defaults to "Hubsvc", and "kitanddns" makes
// OpenDatabase load the registry that DnsLookup reads.
TSvrInfo AccessInfo(const std::string& file, const std::string& kind = "Hubsvc") {
  TSvrInfo info;
  info.DbInfo.DbType = "Access";
  info.DbInfo.DbName = file;
  info.SvrKind = kind;
  return info;
}

class DataModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    File = (Folder.Path() / "hq.mdb").string();
    ASSERT_EQ(DataModule.OpenDatabase(AccessInfo(File)), "OK");
  }
  void TearDown() override { TSessionPool::Instance().Clear(); }

  TTempDir Folder;
  std::string File;
  TRmSvrDm DataModule;
};

}  // namespace

TEST_F(DataModuleTest, FirstBorrowIsTheMainConnection) {
  TDbConnection* connection = DataModule.GetConnection();
  EXPECT_EQ(connection, DataModule.MainConnection());
  // The main connection sits in slot 0 and carries Tag 0, the value ReturnConnection compares on
  // return.
  EXPECT_EQ(connection->Tag, 0);
  EXPECT_EQ(DataModule.ConnPoolCount(), 1u);
  EXPECT_TRUE(DataModule.CheckConnection(*connection));
  DataModule.ReturnConnection(connection);
  EXPECT_EQ(DataModule.ConnSlotFlag(0), "0");
}

// A borrow made while slot 0 is lent opens slot 1, named MyPool1 with Tag 1; once both are free,
// the next borrow takes slot 0 again.
TEST_F(DataModuleTest, SecondBorrowMakesMyPool1AndSlotsAreReused) {
  TDbConnection* first = DataModule.GetConnection();
  TDbConnection* second = DataModule.GetConnection();
  EXPECT_EQ(second->Name, "MyPool1");
  EXPECT_EQ(second->Tag, 1);
  DataModule.ReturnConnection(first);
  DataModule.ReturnConnection(second);
  EXPECT_EQ(DataModule.ConnSlotFlag(0), "0");
  EXPECT_EQ(DataModule.ConnSlotFlag(1), "0");
  EXPECT_EQ(DataModule.GetConnection(), first);
}

TEST_F(DataModuleTest, QueryComesWithItsConnection) {
  // Borrowing a query also borrows a connection, so both pools grow to one; returning the query
  // frees both slots and closes it.
  TDbQuery* query = DataModule.GetQuery();
  EXPECT_EQ(query->Name, "MyPool0");
  EXPECT_EQ(DataModule.QueryPoolCount(), 1u);
  EXPECT_EQ(DataModule.ConnPoolCount(), 1u);
  ASSERT_NE(query->Connection, nullptr);
  query->SQL = "select count(*) as c from tb_myDns";
  query->Open();
  EXPECT_EQ(query->FieldByName("c"), "0");
  DataModule.ReturnQuery(query);
  EXPECT_EQ(DataModule.QuerySlotFlag(0), "0");
  EXPECT_EQ(DataModule.ConnSlotFlag(0), "0");
  EXPECT_FALSE(query->Active());
}

TEST_F(DataModuleTest, ChangedTagCannotBeReturned) {
  TDbQuery* query = DataModule.GetQuery();
  // Return refuses a Tag that no longer matches its slot: it throws and leaves the slot marked
  // lent.
  query->Tag = 7;
  try {
    DataModule.ReturnQuery(query);
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "回归Query的时异常 Tag属性被改变");
  }
  EXPECT_EQ(DataModule.QuerySlotFlag(0), "1");

  // Slot 0 still holds the query's connection, which was never returned, so this borrow gets slot
  // 1.
  TDbConnection* connection = DataModule.GetConnection();
  connection->Tag = -1;
  try {
    DataModule.ReturnConnection(connection);
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "回归Connection的时异常 Tag属性被改变");
  }
  EXPECT_EQ(DataModule.ConnSlotFlag(1), "1");
}

TEST_F(DataModuleTest, AccessDatabaseGetsItsRegistryTables) {
  TDbConnection* connection = DataModule.GetConnection();
  auto tables = connection->GetTableNames();
  EXPECT_NE(std::find(tables.begin(), tables.end(), "tb_myDns"), tables.end());
  EXPECT_NE(std::find(tables.begin(), tables.end(), "tb_myFile"), tables.end());
  connection->Execute("insert into tb_myDns values('shop1','1.2.3.4'),('shop2','')");
  DataModule.ReturnConnection(connection);

  // Lower-case "access" and the directory kind load the registry.
  TRmSvrDm directory;
  TSvrInfo info = AccessInfo(File, "kitanddns");
  info.DbInfo.DbType = "access";
  // The session pool is cleared before and after the first module's main connection closes, so the
  // directory module opens the file with no cached session.
  TSessionPool::Instance().Clear();
  DataModule.MainConnection()->Close();
  TSessionPool::Instance().Clear();
  EXPECT_EQ(directory.OpenDatabase(info), "OK");
  EXPECT_EQ(directory.DnsLookup("shop1"), "1.2.3.4");
  // A stored empty address comes back as an empty string.
  EXPECT_EQ(directory.DnsLookup("shop2"), "");
}

TEST_F(DataModuleTest, NewConnectionThatFailsLeavesThePoolUnchanged) {
  TDbConnection* main = DataModule.GetConnection();
  // A file under missing directories makes OpenDatabase fail, and both borrows then throw, while
  // the pool keeps its one connection and gains no query slot.
  TSvrInfo bad = AccessInfo((Folder.Path() / "no" / "such" / "dir.mdb").string());
  EXPECT_NE(DataModule.OpenDatabase(bad), "OK");
  EXPECT_THROW(DataModule.GetConnection(), EDatabaseError);
  EXPECT_THROW(DataModule.GetQuery(), EDatabaseError);
  EXPECT_EQ(DataModule.ConnPoolCount(), 1u);
  EXPECT_EQ(DataModule.QueryPoolCount(), 0u);

  // Once a good file opens, the next connection is MyPool1 because main still holds slot 0.
  ASSERT_EQ(DataModule.OpenDatabase(AccessInfo((Folder.Path() / "other.mdb").string())), "OK");
  TDbConnection* next = DataModule.GetConnection();
  EXPECT_EQ(next->Name, "MyPool1");  // the failed attempt counted nothing
  DataModule.ReturnConnection(next);
  DataModule.ReturnConnection(main);
}

TEST_F(DataModuleTest, BorrowGuardReturnsOnEveryPath) {
  try {
    // When Open throws, the guard's destructor returns the query and its connection, so both flags
    // read "0" after the catch.
    TBorrowedQuery query = DataModule.BorrowQuery();
    query->SQL = "select * from missing_table";
    query->Open();
  } catch (const EDatabaseError&) {
  }
  EXPECT_EQ(DataModule.QuerySlotFlag(0), "0");
  EXPECT_EQ(DataModule.ConnSlotFlag(0), "0");
}

TEST_F(DataModuleTest, ManyThreadsBorrowCheckAndReturn) {
  {
    TBorrowedConnection setup = DataModule.BorrowConnection();
    setup->Execute("create table counter(n int)");
    // Return() gives the connection back before the guard leaves scope.
    setup.Return();
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Eight threads run 25 inserts each, 8 × 25 = 200 rows. No more than eight borrows can overlap,
  // so the query pool stays at eight slots or fewer.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        try {
          TBorrowedQuery query = DataModule.BorrowQuery();
          if (!DataModule.CheckConnection(*query->Connection)) ++failures;
          query->SQL = "insert into counter values(1)";
          query->ExecSQL();
          query.Return();
        } catch (...) {
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_LE(DataModule.QueryPoolCount(), 8u);
  for (size_t slot = 0; slot < DataModule.QueryPoolCount(); ++slot) EXPECT_EQ(DataModule.QuerySlotFlag(slot), "0");
  for (size_t slot = 0; slot < DataModule.ConnPoolCount(); ++slot) EXPECT_EQ(DataModule.ConnSlotFlag(slot), "0");
  TBorrowedQuery query = DataModule.BorrowQuery();
  query->SQL = "select count(*) as c from counter";
  query->Open();
  EXPECT_EQ(query->FieldByName("c"), "200");
}

namespace {

// The data module on a real PostgreSQL server reached through ODBC: the
// test script's server (HUBSVC_TEST_PG_PORT and HUBSVC_TEST_PG_DIR), which
// tests running in parallel share, or for a test that stops and starts its
// server, one of its own two ports up.
class OdbcDataModule : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* port = std::getenv("HUBSVC_TEST_PG_PORT");
    const char* dir = std::getenv("HUBSVC_TEST_PG_DIR");
    // Both variables are needed; without them the test is skipped rather than failed.
    if (!port || !dir) GTEST_SKIP() << "no PostgreSQL server for this run";
    Port = port;
    Dir = dir;
    SetVariable("HUBSVC_ODBC_DRIVER", "PostgreSQL ANSI");
    // The type "MsSql" takes the ODBC path, and the variable set on the line above names the
    // PostgreSQL driver for it.
    Info.DbInfo = {"MsSql", "127.0.0.1", Port, "DINE", "eComm", "hubsvc-test"};
    Info.SvrKind = "Hubsvc";
  }
  void TearDown() override {
    UnsetVariable("HUBSVC_ODBC_DRIVER");
    TSessionPool::Instance().Clear();
    if (OwnServer) Server("stop");
  }

  void UseOwnServer() {
    // The test's own server runs two ports above the shared one, with its own data directory, so
    // stopping it leaves parallel tests untouched.
    Port = std::to_string(std::stoi(Port) + 2);
    Dir += "-datamodule";
    OwnServer = true;
    Server("start");
    Info.DbInfo.DbPort = Port;
  }

  // Runs the repository's postgres.sh with the action, directory and port; a nonzero exit fails
  // the test.
  void Server(const char* action) {
    const std::string command = std::string(HUBSVC_SOURCE_DIR) + "/scripts/postgres.sh " + action + " " + Dir + " " +
                                Port;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // True only when the connection check passes and "select 1" reads back "1"; when the check
  // fails, the query is returned without running anything.
  bool OperationSucceeds(TRmSvrDm& dataModule) {
    TBorrowedQuery query = dataModule.BorrowQuery();
    bool alive = dataModule.CheckConnection(*query->Connection);
    if (alive) {
      query->SQL = "select 1 as one";
      query->Open();
      alive = query->FieldByName("one") == "1";
    }
    query.Return();
    return alive;
  }

  std::string Port;
  std::string Dir;
  bool OwnServer = false;
  TSvrInfo Info;
};

}  // namespace

TEST_F(OdbcDataModule, WrongPasswordIsTheServersMessage) {
  TRmSvrDm dataModule;
  Info.DbInfo.DbPassword = "wrong";
  const std::string reply = dataModule.OpenDatabase(Info);
  EXPECT_NE(reply, "OK");
  // The reply is passed through from the server, so only the word "password" is checked.
  EXPECT_NE(reply.find("password"), std::string::npos) << reply;
}

TEST_F(OdbcDataModule, DatabaseThatGoesAwayAndComesBack) {
  UseOwnServer();
  TRmSvrDm dataModule;
  ASSERT_EQ(dataModule.OpenDatabase(Info), "OK");
  EXPECT_TRUE(OperationSucceeds(dataModule));

  // A restart between two operations is not noticed.
  Server("stop");
  Server("start");
  EXPECT_TRUE(OperationSucceeds(dataModule));

  // While the server stays down every operation fails, and the pools keep
  // their size.
  const size_t connections = dataModule.ConnPoolCount();
  Server("stop");
  EXPECT_FALSE(OperationSucceeds(dataModule));
  EXPECT_FALSE(OperationSucceeds(dataModule));
  EXPECT_EQ(dataModule.ConnPoolCount(), connections);
  Server("start");
  EXPECT_TRUE(OperationSucceeds(dataModule));
  // After recovery the borrowed query was returned, leaving slot 0 free.
  EXPECT_EQ(dataModule.QuerySlotFlag(0), "0");
}
