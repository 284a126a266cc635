#include "db/SqliteSession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/DbHelpers.h"
#include "db/EDatabaseError.h"
#include "db/TDbConnection.h"
#include "db/TSessionPool.h"
#include "tests/common/TTempDir.h"

namespace {

// An embedded database file with a table t of one row, a connection to it,
// and an empty folder elsewhere in which no statement may make a file.
class ContainedSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    File = (Folder.Path() / "hq.mdb").string();
    ASSERT_TRUE(CreateAccessDb(File, ""));
    Connection.ConnectionString = BuildJetConnStr(File, "", true);
    Connection.Execute("create table t(x int)");
    Connection.Execute("insert into t values(1)");
    Neighbour = (Folder.Path() / "neighbour.mdb").string();
    ASSERT_TRUE(CreateAccessDb(Neighbour, ""));
  }
  void TearDown() override {
    Connection.Close();
    TSessionPool::Instance().Clear();
  }

  std::string Scalar(const std::string& sql) {
    TResultSet result;
    Connection.Run(sql, {}, &result);
    EXPECT_EQ(result.Rows.size(), 1u) << sql;
    return result.Rows.empty() ? std::string() : result.Rows[0][0].AsText();
  }

  // The names of what is in the folder elsewhere.
  std::vector<std::string> MadeElsewhere() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Elsewhere.Path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  TTempDir Folder;
  TTempDir Elsewhere;
  std::string File;
  std::string Neighbour;  // another database, which no session of File may open
  TDbConnection Connection;
};

}  // namespace

TEST_F(ContainedSessionTest, StatementsThatReachBeyondTheFileAreRefused) {
  const std::string outside = Elsewhere.Path().string();
  // The session's own compaction attaches a scratch database for a moment;
  // afterwards the door is shut as before.
  Connection.Execute("dbcc shrinkdatabase(0)");
  const std::string attached = "select count(*) from pragma_database_list";
  const struct {
    std::string statement;
    std::string probe;  // what the statement would have changed; "" when nothing shows it
  } cases[] = {
      {"ATTACH DATABASE '" + outside + "/x.db' AS x", attached},
      {"ATTACH DATABASE '" + Neighbour + "' AS neighbour", attached},
      {"attach '" + outside + "/y.db' as y", attached},
      {"ATTACH 'file:" + outside + "/uri.db?mode=rwc' AS u", attached},
      {"ATTACH ':memory:' AS other", attached},
      {"ATTACH '' AS scratch", attached},
      {"DETACH DATABASE x", attached},
      {"VACUUM INTO '" + outside + "/copy.db'", ""},
      {"VACUUM", ""},
      // The dialect's rewriting and a second statement of the same text lead
      // to the same refusal.
      {"select convert(varchar(10), x) from t; attach '" + outside + "/z.db' as z", attached},
      {"select cast('2024-01-02' as datetime); VACUUM INTO '" + outside + "/cast.db'", ""},
      {"select 1; attach '" + outside + "/w.db' as w", attached},
      {"select load_extension('" + outside + "/plugin')", ""},
      {"select fts3_tokenizer('simple')", ""},
      {"select fts3_tokenizer('planted', x'4141414141414141')", ""},
      // Files and folders of the engine.
      {"PRAGMA temp_store_directory = '" + outside + "'", ""},
      {"PRAGMA data_store_directory = '" + outside + "'", ""},
      // What keeps the file whole after a crash or a power loss.
      {"PRAGMA journal_mode=OFF", "PRAGMA journal_mode"},
      {"PRAGMA main.journal_mode = 'memory'", "PRAGMA journal_mode"},
      {"PRAGMA synchronous=OFF", "PRAGMA synchronous"},
      {"PRAGMA synchronous=0", "PRAGMA synchronous"},
      {"PRAGMA synchronous=8", "PRAGMA synchronous"},  // the engine keeps the low bits: OFF
      {"PRAGMA synchronous=no", "PRAGMA synchronous"},
      {"PRAGMA writable_schema=ON", "PRAGMA writable_schema"},
      {"PRAGMA writable_schema=RESET", "PRAGMA writable_schema"},
      {"PRAGMA schema_version=99", "PRAGMA schema_version"},
      {"PRAGMA trusted_schema=ON", "PRAGMA trusted_schema"},
      {"PRAGMA mmap_size=268435456", "PRAGMA mmap_size"},
  };
  for (const auto& c : cases) {
    const std::string before = c.probe.empty() ? std::string() : Scalar(c.probe);
    try {
      Connection.Execute(c.statement);
      ADD_FAILURE() << "ran: " << c.statement;
    } catch (const EDatabaseError& error) {
      // The engine's own words: "not authorized", "authorization denied",
      // "not authorized to use function: load_extension".
      EXPECT_NE(std::string(error.what()).find("authoriz"), std::string::npos) << c.statement << ": " << error.what();
    }
    EXPECT_EQ(MadeElsewhere(), std::vector<std::string>()) << c.statement;
    if (!c.probe.empty()) {
      EXPECT_EQ(Scalar(c.probe), before) << c.statement;
    }
    EXPECT_EQ(Scalar("select count(*) from t"), "1") << c.statement;
  }
  EXPECT_EQ(Scalar("PRAGMA trusted_schema"), "0");
}

TEST_F(ContainedSessionTest, OrdinaryStatementsAndReadingPragmasRun) {
  const char* statements[] = {
      "create table u(a int primary key, b varchar(20))",
      "insert into u values(1, 'one')",
      "update u set b = 'uno' where a = 1",
      "select * from u",
      "create index u_b on u(b)",
      "delete from u",
      "create temp table scratch(n int)",
      "insert into scratch values(1)",
      "select * from scratch",
      "PRAGMA table_info(t)",
      "PRAGMA main.index_list(u)",
      "PRAGMA foreign_key_list(u)",
      "select * from pragma_table_info('u')",
      "PRAGMA database_list",
      "PRAGMA user_version",
      "PRAGMA user_version=5",
      "PRAGMA schema_version",
      "PRAGMA journal_mode",
      "PRAGMA journal_mode=WAL",
      "PRAGMA synchronous",
      "PRAGMA synchronous=NORMAL",
      "PRAGMA writable_schema",
      "PRAGMA trusted_schema",
      "PRAGMA foreign_keys=ON",
      "PRAGMA cache_size=100",
      "PRAGMA integrity_check",
      "PRAGMA quick_check",
      "PRAGMA freelist_count",
      "PRAGMA wal_checkpoint(TRUNCATE)",
      "dbcc shrinkdatabase(0)",
      // The server's SQL functions in the schema, where the engine runs only
      // functions free of side effects.
      "create view today as select convert(varchar(10), getdate(), 121) as day",
      "select * from today",
      "create table stamped(n int, at datetime default (getdate()))",
      "insert into stamped(n) values(1)",
      "create trigger stamp after insert on u begin update stamped set at = getdate(); end",
      "insert into u values(2, 'two')",
  };
  for (const char* statement : statements) {
    EXPECT_NO_THROW(Connection.Execute(statement)) << statement;
  }
  EXPECT_EQ(Scalar("select count(*) from today"), "1");
  EXPECT_EQ(Scalar("PRAGMA user_version"), "5");
}
