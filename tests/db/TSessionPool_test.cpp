#include "db/TSessionPool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "db/DbDrivers.h"
#include "db/DbHelpers.h"
#include "db/EDatabaseError.h"
#include "db/TConnectionTarget.h"
#include "db/TDbConnection.h"
#include "db/TFileShareLock.h"
#include "tests/common/TTempDir.h"
#include "tests/common/TestVariables.h"

namespace {

std::string Scalar(TDbConnection& connection, const std::string& sql,
                   const std::vector<TDbParameter>& parameters = {}) {
  TResultSet result;
  connection.Run(sql, parameters, &result);
  EXPECT_EQ(result.Rows.size(), 1u) << sql;
  return result.Rows.empty() ? std::string() : result.Rows[0][0].AsText();
}

std::string Scalar(TDbSession& session, const std::string& sql) {
  TResultSet result;
  session.Execute(sql, {}, &result);
  EXPECT_EQ(result.Rows.size(), 1u) << sql;
  return result.Rows.empty() ? std::string() : result.Rows[0][0].AsText();
}

// What a borrower changes of a session, and what shows it.
struct TStateCase {
  std::string Change;
  std::string Probe;
};

// Runs each case through the pool: a first connection changes the session's
// state and is closed; the next connection with the same string must find
// what a newly opened session shows. The first connection sees its change,
// so each case shows a state that a session can carry. Where the pool can
// reset such a session, it keeps it.
void ExpectNextBorrowerFindsANewSession(const std::string& connectionString, const std::vector<TStateCase>& cases,
                                        bool keptAfterChange) {
  for (const TStateCase& c : cases) {
    TSessionPool::Instance().Clear();
    std::string fresh;
    {
      TDbConnection newSession;
      newSession.ConnectionString = connectionString;
      fresh = Scalar(newSession, c.Probe);
    }
    TSessionPool::Instance().Clear();
    {
      TDbConnection first;
      first.ConnectionString = connectionString;
      first.Execute(c.Change);
      EXPECT_NE(Scalar(first, c.Probe), fresh) << c.Change << " changed nothing";
    }
    if (keptAfterChange) {
      EXPECT_EQ(TSessionPool::Instance().IdleCount(connectionString), 1u) << c.Change;
    }
    TDbConnection next;
    next.ConnectionString = connectionString;
    EXPECT_EQ(Scalar(next, c.Probe), fresh) << c.Change;
  }
}

// An embedded database file with a table t, and the string of its
// connections.
class EmbeddedPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    File = (Folder.Path() / "hq.mdb").string();
    ASSERT_TRUE(CreateAccessDb(File, ""));
    ConnectionString = BuildJetConnStr(File, "", true);
    TDbConnection setup;
    setup.ConnectionString = ConnectionString;
    setup.Execute("create table t(x int)");
    setup.Close();
    TSessionPool::Instance().Clear();
  }
  void TearDown() override { TSessionPool::Instance().Clear(); }

  // What a newly opened session answers.
  std::string Fresh(const std::string& probe) {
    TSessionPool::Instance().Clear();
    TDbConnection connection;
    connection.ConnectionString = ConnectionString;
    return Scalar(connection, probe);
  }

  TTempDir Folder;
  std::string File;
  std::string ConnectionString;
};

}  // namespace

TEST_F(EmbeddedPoolTest, NextBorrowerFindsTheStateOfANewSession) {
  const std::string tempObjects = "select count(*) from temp.sqlite_master";
  std::vector<TStateCase> cases = {
      {"create temp table scratch(x int)", tempObjects},
      {"create table temp.scratch(x int)", tempObjects},
      {"create temp view v as select 1", tempObjects},
      {"create view temp.v as select 1", tempObjects},
      {"create temp trigger tr after insert on t begin delete from t; end", tempObjects},
      {"create trigger temp.tr after insert on t begin delete from t; end", tempObjects},
      {"create virtual table temp.words using fts5(word)", tempObjects},
      {"PRAGMA case_sensitive_like=1", "select 'a' like 'A'"},
      {"PRAGMA cache_size=10", "PRAGMA cache_size"},
      {"PRAGMA main.cache_size=20", "PRAGMA cache_size"},
      {"PRAGMA synchronous=NORMAL", "PRAGMA synchronous"},
      {"PRAGMA locking_mode=EXCLUSIVE", "PRAGMA locking_mode"},
      {"PRAGMA temp_store=MEMORY", "PRAGMA temp_store"},
      {"insert into t values(5)", "select last_insert_rowid()"},
  };
  // Switches: each is set to what a new session does not have.
  for (const char* flag : {"query_only", "foreign_keys", "recursive_triggers", "reverse_unordered_selects",
                           "automatic_index", "ignore_check_constraints", "legacy_alter_table", "cell_size_check",
                           "count_changes", "full_column_names"}) {
    const std::string probe = std::string("PRAGMA ") + flag;
    cases.push_back({probe + "=" + (Fresh(probe) == "0" ? "1" : "0"), probe});
  }
  ExpectNextBorrowerFindsANewSession(ConnectionString, cases, false);

  // The case as clients met it: a temporary table and a read-only switch
  // left behind fail nobody's statements afterwards.
  TSessionPool::Instance().Clear();
  {
    TDbConnection first;
    first.ConnectionString = ConnectionString;
    first.Execute("create temp table scratch(x int)");
    first.Execute("PRAGMA query_only=1");
  }
  TDbConnection next;
  next.ConnectionString = ConnectionString;
  EXPECT_NO_THROW(next.Execute("create temp table scratch(x int)"));
  EXPECT_NO_THROW(next.Execute("insert into t values(1)"));
}

TEST_F(EmbeddedPoolTest, OrdinaryUseKeepsTheSessionPooled) {
  const char* uses[] = {
      "select * from t",
      "insert into t values(1)",
      "update t set x = 2",
      "delete from t",
      "create table main_table(x int)",
      "PRAGMA table_info(t)",
      "PRAGMA main.index_list(t)",
      "PRAGMA query_only",
      "PRAGMA integrity_check",
      "PRAGMA wal_checkpoint(TRUNCATE)",
      "dbcc shrinkdatabase(0)",
      "begin; insert into t values(3)",  // rolled back on return
  };
  for (const char* use : uses) {
    TSessionPool::Instance().Clear();
    TDbConnection connection;
    connection.ConnectionString = ConnectionString;
    connection.Execute(use);
    connection.Close();
    EXPECT_EQ(TSessionPool::Instance().IdleCount(ConnectionString), 1u) << use;
  }
  TDbConnection connection;
  connection.ConnectionString = ConnectionString;
  EXPECT_EQ(Scalar(connection, "select count(*) from t where x = 3"), "0");
}

TEST_F(EmbeddedPoolTest, SettingsOfTheWholeProcessAreRefused) {
  const struct {
    std::string setting;
    std::string probe;
  } cases[] = {
      {"PRAGMA hard_heap_limit=1000000000", "PRAGMA hard_heap_limit"},
      {"PRAGMA soft_heap_limit=1000000000", "PRAGMA soft_heap_limit"},
      {"PRAGMA threads=2", "PRAGMA threads"},
      {"PRAGMA temp_store_directory='" + Folder.Path().string() + "'", "select 1"},
  };
  TDbConnection connection;
  connection.ConnectionString = ConnectionString;
  for (const auto& c : cases) {
    const std::string before = Scalar(connection, c.probe);
    EXPECT_THROW(connection.Execute(c.setting), EDatabaseError) << c.setting;
    EXPECT_EQ(Scalar(connection, c.probe), before) << c.setting;
  }
}

TEST_F(EmbeddedPoolTest, ConnectionWithoutPoolingClosesItsSession) {
  // An idle session of the string is taken and then closed too.
  TDbConnection pooled;
  pooled.ConnectionString = ConnectionString;
  pooled.Open();
  pooled.Close();
  ASSERT_EQ(TSessionPool::Instance().IdleCount(ConnectionString), 1u);

  TDbConnection once;
  once.Pooling = false;
  once.ConnectionString = ConnectionString;
  EXPECT_EQ(Scalar(once, "select count(*) from t"), "0");
  once.Close();
  EXPECT_EQ(TSessionPool::Instance().IdleCount(ConnectionString), 0u);
  EXPECT_FALSE(TFileShareLock::InUse(File));
}

TEST_F(EmbeddedPoolTest, IdleSessionsAreBoundedOverallLeastRecentlyUsedStringFirst) {
  // The service's string: four connections at once, then each returned
  // after every operation, between connections on strings seen once.
  {
    std::vector<std::unique_ptr<TDbConnection>> busy;
    for (int i = 0; i < 4; ++i) {
      busy.push_back(std::make_unique<TDbConnection>());
      busy.back()->ConnectionString = ConnectionString;
      busy.back()->Open();
    }
  }
  ASSERT_EQ(TSessionPool::Instance().IdleCount(ConnectionString), 4u);
  auto onceString = [this](size_t i) { return ConnectionString + ";Locale Identifier=" + std::to_string(i); };
  const size_t strings = TSessionPool::kMaxIdleSessions + 44;
  for (size_t i = 0; i < strings; ++i) {
    TDbConnection once;
    once.ConnectionString = onceString(i);
    once.Open();
    once.Close();
    TDbConnection service;
    service.ConnectionString = ConnectionString;
    service.Execute("select 1 ");
  }
  EXPECT_EQ(TSessionPool::Instance().IdleCount(), TSessionPool::kMaxIdleSessions);
  EXPECT_EQ(TSessionPool::Instance().IdleCount(ConnectionString), 4u);
  EXPECT_EQ(TSessionPool::Instance().IdleCount(onceString(0)), 0u);
  EXPECT_EQ(TSessionPool::Instance().IdleCount(onceString(strings - 1)), 1u);
}

namespace {

// Connections through the ODBC driver to the PostgreSQL server test.sh
// starts (scripts/postgres.sh); skipped when none is given.
class OdbcPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* port = std::getenv("HUBSVC_TEST_PG_PORT");
    if (port == nullptr || std::getenv("HUBSVC_TEST_PG_DIR") == nullptr) {
      GTEST_SKIP() << "HUBSVC_TEST_PG_PORT and HUBSVC_TEST_PG_DIR are not set";
    }
    SetVariable("HUBSVC_ODBC_DRIVER", "PostgreSQL ANSI");
    ConnectionString = BuildSqlConnStr(std::string("127.0.0.1,") + port, "eComm", "hubsvc-test", "hubsvc_test");
    TSessionPool::Instance().Clear();
  }
  void TearDown() override {
    TSessionPool::Instance().Clear();
    UnsetVariable("HUBSVC_ODBC_DRIVER");
  }

  // A session of its own, outside the pool.
  std::unique_ptr<TDbSession> Unpooled() { return OpenSession(ResolveConnectionString(ConnectionString), 5); }

  std::string ConnectionString;
};

}  // namespace

TEST_F(OdbcPoolTest, TransactionAStatementBeganIsRolledBackOnReturn) {
  auto check = Unpooled();
  check->Execute("drop table if exists pool_tx; create table pool_tx (id int)", {}, nullptr);
  std::string firstProcess;
  {
    TDbConnection first;
    first.ConnectionString = ConnectionString;
    first.Execute("BEGIN");
    first.Execute("insert into pool_tx values (1)");
    firstProcess = Scalar(first, "select pg_backend_pid()");
  }
  std::string nextProcess;
  {
    TDbConnection next;
    next.ConnectionString = ConnectionString;
    next.Execute("insert into pool_tx values (2)");
    nextProcess = Scalar(next, "select pg_backend_pid()");
  }
  EXPECT_EQ(nextProcess, firstProcess) << "the pool did not lend the session again";
  EXPECT_EQ(Scalar(*check, "select string_agg(id::text, ',' order by id) from pool_tx"), "2");
  EXPECT_EQ(Scalar(*check, "select state from pg_stat_activity where pid = " + nextProcess), "idle");

  // A transaction left failed does not fail the next borrower's statements.
  {
    TDbConnection failed;
    failed.ConnectionString = ConnectionString;
    failed.Execute("BEGIN");
    EXPECT_THROW(failed.Execute("select 1/0"), EDatabaseError);
  }
  {
    TDbConnection next;
    next.ConnectionString = ConnectionString;
    EXPECT_NO_THROW(next.Execute("insert into pool_tx values (3)"));
  }
  EXPECT_EQ(Scalar(*check, "select string_agg(id::text, ',' order by id) from pool_tx"), "2,3");
  TSessionPool::Instance().Clear();  // a session left in a transaction would hold the table
  check->Execute("drop table pool_tx", {}, nullptr);
}

TEST_F(OdbcPoolTest, NextBorrowerFindsTheServerStateOfANewSession) {
  ExpectNextBorrowerFindsANewSession(
      ConnectionString,
      {
          {"create temp table pool_scratch (x int)",
           "select count(*) from pg_class where relname = 'pool_scratch' and relnamespace = pg_my_temp_schema()"},
          {"set search_path = pg_catalog", "show search_path"},
          {"set datestyle = 'SQL, DMY'", "show datestyle"},
          {"set client_encoding = 'UTF8'", "show client_encoding"},
          {"set extra_float_digits = 0", "show extra_float_digits"},
          {"set default_transaction_read_only = on", "show default_transaction_read_only"},
          {"prepare pool_plan as select 1", "select count(*) from pg_prepared_statements"},
          {"select pg_advisory_lock(4242)",
           "select count(*) from pg_locks where locktype = 'advisory' and pid = pg_backend_pid()"},
          {"listen pool_channel", "select count(*) from pg_listening_channels()"},
          // Changes made by what reads like a query.
          {"select set_config('search_path', 'pg_catalog', false)", "show search_path"},
          {"select 1 as one -- a note\r, set_config('search_path', 'pg_catalog', false)", "show search_path"},
          {"select * into temp pool_into from pg_class limit 1",
           "select count(*) from pg_class where relname = 'pool_into' and relnamespace = pg_my_temp_schema()"},
          {"declare pool_cursor cursor with hold for select 1", "select count(*) from pg_cursors"},
          {"select pg_advisory_lock_shared(4243)",
           "select count(*) from pg_locks where locktype = 'advisory' and pid = pg_backend_pid()"},
      },
      true);

  // A session reset and lent again still speaks GBK and binds parameters.
  TSessionPool::Instance().Clear();
  std::string firstProcess;
  {
    TDbConnection first;
    first.ConnectionString = ConnectionString;
    firstProcess = Scalar(first, "select pg_backend_pid()");
  }
  TDbConnection next;
  next.ConnectionString = ConnectionString;
  EXPECT_EQ(Scalar(next, "select pg_backend_pid()"), firstProcess);
  EXPECT_EQ(Scalar(next, "select :text || '店'", {{"text", TFieldValue::MakeText("总部")}}), "总部店");
}

// A borrower that only read (the service's liveness check and lookups)
// leaves nothing to undo: the session goes back to the pool without a
// statement to the server, whose last statement from it stays the read.
TEST_F(OdbcPoolTest, SessionThatOnlyReadGoesBackWithoutAStatement) {
  const std::string read = "select relname as pool_reader_mark from pg_class where relname = 'pg_type'";
  {
    TDbConnection reader;
    reader.ConnectionString = ConnectionString;
    reader.Execute("select 1 ");
    Scalar(reader, read);  // the first read of a table also describes it
    EXPECT_EQ(Scalar(reader, read), "pg_type");
  }
  ASSERT_EQ(TSessionPool::Instance().IdleCount(ConnectionString), 1u);
  auto check = Unpooled();
  EXPECT_EQ(Scalar(*check, "select count(*) from pg_stat_activity where query = $q$" + read + "$q$"), "1")
      << "the session was reset on its way back";
}

// A borrower that changed the session's state costs one statement on its
// way back, the server's own reset of a whole session: the settings the
// driver makes when it connects are those the session starts with.
TEST_F(OdbcPoolTest, SessionThatChangedStateIsResetByOneStatement) {
  std::string process;
  {
    TDbConnection writer;
    writer.ConnectionString = ConnectionString;
    process = Scalar(writer, "select pg_backend_pid()");
    writer.Execute("set datestyle = 'SQL, DMY'");
  }
  ASSERT_EQ(TSessionPool::Instance().IdleCount(ConnectionString), 1u);
  auto check = Unpooled();
  EXPECT_EQ(Scalar(*check, "select query from pg_stat_activity where pid = " + process), "DISCARD ALL");
}

// Each borrower's command time-out holds on the server, whatever the
// borrower before it left: a reset or a rolled-back transaction puts the
// server's own statement_timeout back.
TEST_F(OdbcPoolTest, CommandTimeoutHoldsAfterAResetOrARollback) {
  const struct {
    const char* before;
    bool transaction;
  } cases[] = {
      {"set application_name = 'pool timeout'", false},  // the session is reset on return
      {"select 1", true},                                // rolled back on return
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    TSessionPool::Instance().Clear();
    {
      TDbConnection first;
      first.ConnectionString = ConnectionString;
      first.CommandTimeout = 1;
      if (c.transaction) first.BeginTrans();
      first.Execute(c.before);
    }
    TDbConnection next;
    next.ConnectionString = ConnectionString;
    next.CommandTimeout = 1;
    EXPECT_THROW(next.Execute("select pg_sleep(4)"), EDatabaseError);
    EXPECT_EQ(Scalar(next, "select 1"), "1");
  }
}

// A borrower's own statements that undo the time-out do not outlast the
// next statement of the same borrower.
TEST_F(OdbcPoolTest, CommandTimeoutHoldsAfterTheBorrowersOwnStatements) {
  const struct {
    const char* undo;
    bool transaction;
  } cases[] = {
      {"set statement_timeout = 0", false},
      {"reset all", false},
      {"select set_config('statement_timeout', '0', false)", false},
      {"rollback", true},
      {"abort", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.undo);
    TDbConnection connection;
    connection.ConnectionString = ConnectionString;
    connection.CommandTimeout = 1;
    if (c.transaction) connection.Execute("begin");
    EXPECT_EQ(Scalar(connection, "select 1"), "1");
    connection.Execute(c.undo);
    EXPECT_THROW(connection.Execute("select pg_sleep(4)"), EDatabaseError);
  }
}
