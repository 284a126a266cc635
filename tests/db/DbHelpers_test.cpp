#include "db/DbHelpers.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "adtg/AdtgReader.h"
#include "db/EDatabaseError.h"
#include "db/TConnectionTarget.h"
#include "db/TDbConnection.h"
#include "db/TDbQuery.h"
#include "db/TSessionPool.h"
#include "tests/common/TTempDir.h"

TEST(DbHelpers, ConnectionStringsByteForByte) {
  EXPECT_EQ(BuildSqlConnStr("10.0.0.5,1433", "eComm", "pw", "DINE"),
            "Provider=SQLOLEDB.1;Password=pw;Persist Security Info= True;User ID=eComm;Initial Catalog=DINE;"
            "Data Source=10.0.0.5,1433");
  EXPECT_EQ(BuildSqlConnStr("127.0.0.1", "sa", "", "MART"),
            "Provider=SQLOLEDB.1;Persist Security Info=False;User ID=sa;Initial Catalog=MART;Data Source=127.0.0.1");
  EXPECT_EQ(BuildJetConnStr("/d/x.mdb", "pw", false),
            "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/d/x.mdb;Mode=Share Deny Read|Share Deny Write;"
            "Jet OLEDB:Database Password=pw;");
  EXPECT_EQ(BuildJetConnStr("/d/x.mdb", "", true),
            "Provider=Microsoft.Jet.OLEDB.4.0;Password=\"\";Data Source=/d/x.mdb;Mode=Share Deny None;"
            "Extended Properties = \"\"");
}

namespace {

class FieldTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string file = (Folder.Path() / "f.mdb").string();
    ASSERT_TRUE(CreateAccessDb(file, ""));
    Connection.ConnectionString = BuildJetConnStr(file, "", false);
    Query.Connection = &Connection;
  }
  void TearDown() override {
    Connection.Close();
    TSessionPool::Instance().Clear();
  }

  // One row whose single column v holds the SQL literal value.
  std::string FieldText(const std::string& literal, const std::string& kind, const std::string& def = "def") {
    Query.SQL = "select " + literal + " as v";
    Query.Open();
    return GetFieldText(Query, "V", def, kind);
  }

  TTempDir Folder;
  TDbConnection Connection;
  TDbQuery Query;
};

}  // namespace

TEST_F(FieldTextTest, EveryKindLetter) {
  struct {
    const char* literal;
    const char* kind;
    const char* expected;
  } cases[] = {
      {"'abc'", "F", "0.0000"},
      {"3.14159", "F", "3.1416"},
      {"'2.5'", "F", "2.5000"},
      {"-0.00001", "F", "0.0000"},
      {"NULL", "F", "0.0000"},
      {"'12'", "I", "12"},
      {"'1.0'", "I", "def"},
      {"'12a'", "I", "def"},
      {"'  '", "S", "def"},
      {"' x '", "S", " x "},
      {"NULL", "S", "def"},
      {"'13:45'", "T", "13:45"},
      {"'25:00'", "T", "def"},
      {"'2024-02-29 13:45:30.123'", "D", "2024-02-29 13:45:30"},
      {"'2024-02-29T08:05:09'", "D", "2024-02-29 08:05:09"},
      {"'2024-02-29'", "D", "2024-02-29 00:00:00"},
      {"45351.5", "D", "2024-02-29 12:00:00"},
      {"'  raw '", "X", "  raw "},
      {"'总部'", "", "总部"},
  };
  for (const auto& c : cases) EXPECT_EQ(FieldText(c.literal, c.kind), c.expected) << c.literal << " " << c.kind;
}

TEST_F(FieldTextTest, MissingFieldGivesTheDefaultAndBadDateRaises) {
  Query.SQL = "select 1 as v";
  Query.Open();
  for (const char* kind : {"D", "F", "I", "S", "T", "X"}) EXPECT_EQ(GetFieldText(Query, "w", "def", kind), "def");
  EXPECT_THROW(FieldText("'abc'", "D"), EDatabaseError);
}

namespace {

std::string CountRows(const std::string& file) {
  TDbConnection connection;
  connection.ConnectionString = BuildJetConnStr(file, "pw", true);
  TDbQuery query;
  query.Connection = &connection;
  query.SQL = "select count(*) as c from t";
  query.Open();
  return query.FieldByName("c");
}

}  // namespace

TEST(CompactAccessDb, ReplacesTheFileWithACompactedCopy) {
  TTempDir folder;
  const std::string file = (folder.Path() / "hq.mdb").string();
  const std::string temporary = (folder.Path() / "tmp.mdb").string();
  ASSERT_TRUE(CreateAccessDb(file, "pw"));
  TDbConnection connection;
  connection.ConnectionString = BuildJetConnStr(file, "pw", false);
  connection.Execute("create table t(a text)");
  for (int i = 0; i < 200; ++i) connection.Execute("insert into t values(hex(randomblob(500)))");
  connection.Execute("delete from t where rowid % 2 = 0");
  std::ofstream(temporary) << "stale copy";

  EXPECT_EQ(CompactAccessDb(connection, file, "pw", ""), "OK");
  EXPECT_FALSE(connection.Connected());
  EXPECT_FALSE(std::filesystem::exists(temporary));
  EXPECT_EQ(CountRows(file), "100");
  // The password travels with the copy.
  TDbConnection wrong;
  wrong.ConnectionString = BuildJetConnStr(file, "nope", true);
  EXPECT_THROW(wrong.Open(), EDatabaseError);
  // The connection reopens on its next use.
  EXPECT_NO_THROW(connection.Execute("insert into t values('after')"));
  TSessionPool::Instance().Clear();
}

// The other process that holds the file is forked: POSIX only
// (cmake/HubsvcWindowsTests.cmake).
#ifndef _WIN32
TEST(CompactAccessDb, FileInUseStaysAndTheCopyIsKept) {
  TTempDir folder;
  const std::string file = (folder.Path() / "hq.mdb").string();
  ASSERT_TRUE(CreateAccessDb(file, "pw"));
  TDbConnection connection;
  connection.ConnectionString = BuildJetConnStr(file, "pw", false);
  connection.Execute("create table t(a int)");
  connection.Execute("insert into t values(1)");
  connection.Close();
  TSessionPool::Instance().Clear();

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    TDbConnection holder;
    holder.ConnectionString = BuildJetConnStr(file, "pw", true);
    holder.Open();
    char byte = 1;
    (void)!write(ready[1], &byte, 1);
    sleep(3);
    _exit(0);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_EQ(CompactAccessDb(connection, file, "pw", ""), "");
  EXPECT_TRUE(std::filesystem::exists(folder.Path() / "tmp.mdb"));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(CountRows(file), "1");
  TSessionPool::Instance().Clear();
}
#endif

TEST(CompactAccessDb, HeldFileKeepsNewSessionsOutUntilTheHoldEnds) {
  TTempDir folder;
  const std::string file = (folder.Path() / "hq.mdb").string();
  ASSERT_TRUE(CreateAccessDb(file, "pw"));
  const std::string connectionString = BuildJetConnStr(file, "pw", false);
  auto hold = std::make_unique<TSessionPool::TFileHold>(TSessionPool::Instance(),
                                                        ResolveConnectionString(connectionString).FilePath);
  std::atomic<bool> opened{false};
  std::thread writer([&] {
    TDbConnection connection;
    connection.ConnectionString = connectionString;
    connection.Execute("create table t(a int)");
    opened = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(opened);
  hold.reset();
  writer.join();
  EXPECT_TRUE(opened);

  // A hold longer than the connect time-out refuses the open as a file in use.
  TSessionPool::Instance().Clear();
  TSessionPool::TFileHold longHold(TSessionPool::Instance(), ResolveConnectionString(connectionString).FilePath);
  TDbConnection refused;
  refused.ConnectionString = connectionString;
  refused.ConnectionTimeout = 1;
  try {
    refused.Open();
    ADD_FAILURE() << "opened a held file";
  } catch (const EDatabaseError& error) {
    EXPECT_NE(std::string(error.what()).find("file already in use"), std::string::npos) << error.what();
  }
}

TEST(CompactAccessDb, WritesDuringCompactionsAreAllKept) {
  TTempDir folder;
  const std::string file = (folder.Path() / "hq.mdb").string();
  ASSERT_TRUE(CreateAccessDb(file, "pw"));
  TDbConnection connection;
  connection.ConnectionString = BuildJetConnStr(file, "pw", false);
  connection.Execute("create table t(a int, b text)");
  for (int i = 0; i < 300; ++i) connection.Execute("insert into t values(-1, hex(randomblob(1000)))");

  // A writer opens a session for each row, as commands 1, 2 and 110 do.
  std::atomic<bool> stop{false};
  int acknowledged = 0;
  std::thread writer([&] {
    TDbConnection session;
    session.ConnectionString = connection.ConnectionString;
    for (int i = 0; !stop; ++i) {
      try {
        session.Execute("insert into t values(" + std::to_string(i) + ", '')");
        ++acknowledged;
      } catch (const EDatabaseError&) {
      }
      session.Close();
      // A moment between rows, as between a client's commands, so that
      // compactions also find the file unused, however slow the machine.
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  // Compactions against the writer until several replaced the file (a
  // compaction that finds the file in use keeps it as it is).
  int replaced = 0;
  for (int i = 0; i < 1000 && replaced < 5; ++i) {
    const std::string reply = CompactAccessDb(connection, file, "pw", "");
    EXPECT_TRUE(reply == "OK" || reply.empty()) << reply;
    replaced += reply == "OK" ? 1 : 0;
  }
  EXPECT_GT(replaced, 0);
  stop = true;
  writer.join();
  TDbConnection reader;
  reader.ConnectionString = connection.ConnectionString;
  TDbQuery query;
  query.Connection = &reader;
  query.SQL = "select count(*) as c from t where a >= 0";
  query.Open();
  EXPECT_EQ(query.FieldByName("c"), std::to_string(acknowledged));
  reader.Close();
  connection.Close();
  TSessionPool::Instance().Clear();
}

TEST(CompactAccessDb, FailureIsReported) {
  TTempDir folder;
  TDbConnection connection;
  const std::string missing = (folder.Path() / "none.mdb").string();
  const std::string reply = CompactAccessDb(connection, missing, "", "");
  EXPECT_EQ(reply.rfind("收缩数据库失败(", 0), 0u) << reply;
}

TEST_F(FieldTextTest, SaveRecordsetToStreamWritesTheResultAsAdtg) {
  std::string stream = "old";
  EXPECT_FALSE(SaveRecordsetToStream(nullptr, stream));
  EXPECT_FALSE(SaveRecordsetToStream(&Query, stream));  // not open
  Connection.Execute("create table tbl_goods(code varchar(10) primary key, name varchar(40), price money)");
  Connection.Execute("insert into tbl_goods values('P1','米饭',2.5),('P2',NULL,10)");
  Query.SQL = "select code, name, price from tbl_goods order by code";
  Query.Open();
  ASSERT_TRUE(SaveRecordsetToStream(&Query, stream));
  TAdtgImage image = ReadAdtg(stream);
  ASSERT_EQ(image.Rows.size(), 2u);
  EXPECT_EQ(image.Columns[1].Name, "name");
  EXPECT_EQ(image.Rows[0].Values[1], std::optional<std::string>("米饭"));
  EXPECT_EQ(image.Rows[1].Values[1], std::nullopt);
  EXPECT_EQ(image.Rows[0].Values[2], std::optional<std::string>("2.5000"));

  // A value the column's type cannot carry fails the save, not the data,
  // and the refusal names the column and the row.
  Connection.Execute("insert into tbl_goods values('P3','x','not a price')");
  Query.Open();
  std::string refusal;
  EXPECT_FALSE(SaveRecordsetToStream(&Query, stream, &refusal));
  EXPECT_NE(refusal.find("column price"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("row 3"), std::string::npos) << refusal;
}
