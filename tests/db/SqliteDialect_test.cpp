/*
 * Tests the SQLite dialect layer that lets SQL Server statements run on the embedded engine.
 * Pure-text tests check QuoteConvertTypes, SplitSelectList and ParseShrinkDatabase on sample
 * statements. EmbeddedCatalogTest points the data folder at a fresh temp folder, so each of its
 * tests runs real statements against DINE.db there and then closes and clears the shared session
 * pool. The death tests translate or run a 5000-deep cast chain on a 512 KB thread inside a child
 * process. The last two tests open Jet-style connection strings with Mode=Read and check that such
 * a file is only ever read.
 */
#include "db/SqliteDialect.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>

#include "adtg/AdtgReader.h"
#include "adtg/AdtgTypes.h"
#include "db/DbHelpers.h"
#include "db/EDatabaseError.h"
#include "db/TConnectionTarget.h"
#include "db/TDbConnection.h"
#include "db/TDbQuery.h"
#include "db/TSessionPool.h"
#include "platform/TThread.h"
#include "tests/common/TTempDir.h"
#include "tests/common/TestVariables.h"

namespace {

// A SQL Server catalog on the embedded engine: DINE.db in a fresh data folder.
class EmbeddedCatalogTest : public ::testing::Test {
 protected:
  // The data folder variable must be set before the connection string is built and the connection
  // opens, or the catalog would land outside the temp folder; the ODBC driver variable is cleared
  // so the environment cannot steer the connection elsewhere.
  void SetUp() override {
    SetVariable("HUBSVC_DATA_DIR", Folder.Path().string());
    UnsetVariable("HUBSVC_ODBC_DRIVER");
    Connection.ConnectionString = BuildSqlConnStr("127.0.0.1,1433", "eComm", "x", "DINE");
  }
  // Closing the connection before clearing the process-wide session pool keeps a pooled session
  // from one test, tied to that test's temp folder, from being reused by the next test.
  void TearDown() override {
    Connection.Close();
    TSessionPool::Instance().Clear();
    UnsetVariable("HUBSVC_DATA_DIR");
  }

  // The first field of the statement's only row; "NULL" for a NULL.
  std::string Value(const std::string& sql) {
    TDbQuery query;
    query.Connection = &Connection;
    query.SQL = sql;
    query.Open();
    // Nullness is checked by the first column's name, and otherwise the first field's raw bytes
    // are returned; a text value that is literally 'NULL' reads the same as a SQL NULL here.
    return query.FieldValue(query.ResultSet().Columns[0].Name).IsNull() ? "NULL" : query.FirstFieldBytes();
  }

  // The catalog file whose size and free pages the shrink test measures.
  std::string FilePath() const { return (Folder.Path() / "DINE.db").string(); }

  // Folder is declared before Connection, so members are destroyed in reverse order and the
  // connection is gone before the temp folder is removed.
  TTempDir Folder;
  TDbConnection Connection;
};

// Statements are translated and run on the service's client threads, whose
// stacks are this size.
constexpr size_t kWorkerStackSize = 512 * 1024;

// Starts a thread with the service's stack size and waits for it, so a translation that used stack
// per nesting level would overflow here just as it would in the service.
void RunOnWorkerStack(const std::function<void()>& body) { TThread(body, kWorkerStackSize).Join(); }

// Repeat("ab", 3) gives "ababab"; a count of 0 gives an empty string.
std::string Repeat(const std::string& text, size_t count) {
  std::string repeated;
  for (size_t i = 0; i < count; ++i) repeated += text;
  return repeated;
}

// A statement of 5000 casts to a date type nested in one another (90 KB),
// far deeper than anything the engine parses.
constexpr size_t kCastDepth = 5000;
// 7 bytes of "select ", 5000 × 5 for "cast(", 12 for the literal and 5000 × 13 for " as datetime)"
// make 90019 bytes, built once when the program starts.
const std::string kNestedDateCasts = "select " + Repeat("cast(", kCastDepth) + "'2020-01-01'" +
                                     Repeat(" as datetime)", kCastDepth);

using QuoteConvertTypesDeathTest = ::testing::Test;
using EmbeddedCatalogDeathTest = EmbeddedCatalogTest;

}  // namespace

// Each convert's type argument becomes one quoted text with spaces and comments dropped, so
// "decimal(12, 2)" becomes 'decimal(12,2)'. A cast to a date type becomes convert('type',value),
// while a cast to int stays a cast. Text inside quotes, brackets and comments is untouched, and so
// are names that merely contain convert, an already quoted type and a one-argument convert.
TEST(QuoteConvertTypes, TypesBecomeTextsOutsideQuotesAndComments) {
  const struct {
    const char* sql;
    const char* expected;
  } cases[] = {
      {"select convert(varchar(7),A.OperDate,121) as OperDate from t group by convert(varchar(7),OperDate,121) ",
       "select convert('varchar(7)',A.OperDate,121) as OperDate from t group by convert('varchar(7)',OperDate,121) "},
      {"select CONVERT ( varchar ( 7 ) , x , 121)", "select CONVERT('varchar(7)', x , 121)"},
      {"select convert(decimal(12, 2),x), convert(nvarchar(max),y), convert(int,z)",
       "select convert('decimal(12,2)',x), convert('nvarchar(max)',y), convert('int',z)"},
      {"select convert(\nvarchar /* len */ (7),x)", "select convert('varchar(7)',x)"},
      {"select 'convert(varchar(7),x,121)', \"convert(int,1)\", [convert(int,2)] from t",
       "select 'convert(varchar(7),x,121)', \"convert(int,1)\", [convert(int,2)] from t"},
      {"select 1 -- convert(int,x)\n", "select 1 -- convert(int,x)\n"},
      {"select myconvert(int,x), convert_x(int,y), convert('int',z), convert(x)",
       "select myconvert(int,x), convert_x(int,y), convert('int',z), convert(x)"},
      {"select 'it''s convert(int,1)', convert(int,'2')", "select 'it''s convert(int,1)', convert('int','2')"},
      {"select CAST ( d AS smalldatetime ), cast(x as int), cast(cast(y as date) as varchar(10))",
       "select convert('smalldatetime',d), cast(x as int), cast(convert('date',y) as varchar(10))"},
      {"select cast(cast(convert(varchar(10),d,121) as date)as datetime2(3)), cast(/* as */ 'a)' as date)",
       "select convert('datetime2(3)',convert('date',convert('varchar(10)',d,121))), convert('date','a)')"},
      // A line comment closing the value keeps its line break, or it would
      // hide the convert's ")".
      {"select cast(d -- the day\n as datetime), 1", "select convert('datetime',d -- the day\n), 1"},
      {"select 1 ", "select 1 "},
  };
  // The statement is streamed with each failure so the failing case is visible.
  for (const auto& c : cases) EXPECT_EQ(QuoteConvertTypes(c.sql), c.expected) << c.sql;
}

// A client's statement decides how deep the casts nest: a stack overflow
// would end the whole service, so the translation must not take stack by
// the depth. Run in a child, so that a crash fails the test rather than
// ending the test program.
TEST_F(QuoteConvertTypesDeathTest, DeeplyNestedDateCastsTranslateOnAWorkerStack) {
  // The threadsafe style re-runs the test program in the child instead of forking, which is safer
  // when other threads already exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Every cast(X as datetime) becomes convert('datetime',X): 5000 openings, the literal, then 5000
  // closing parentheses.
  const std::string expected =
      "select " + Repeat("convert('datetime',", kCastDepth) + "'2020-01-01'" + Repeat(")", kCastDepth);
  // The child exits 0 only if the translated text matches; a stack overflow kills the child with a
  // signal, which is not exit code 0, so the test fails instead of the whole test program ending.
  EXPECT_EXIT(
      {
        std::string translated;
        RunOnWorkerStack([&] { translated = QuoteConvertTypes(kNestedDateCasts); });
        std::exit(translated == expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The engine refuses the translated statement with its own message, which
// the service sends back as its error reply; the connection goes on.
TEST_F(EmbeddedCatalogDeathTest, DeeplyNestedDateCastsAreRefusedAsAnError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool refused = false;
        std::string after;
        RunOnWorkerStack([&] {
          // Value opens the query, and the engine's refusal of the statement arrives as
          // EDatabaseError.
          try {
            Value(kNestedDateCasts);
          } catch (const EDatabaseError&) {
            refused = true;
          }
          // The same connection must still answer a plain cast afterwards, so the refusal may not
          // break the session.
          after = Value("select cast('2020-01-01' as datetime)");
        });
        std::exit(refused && after == "2020-01-01 00:00:00" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Style 121 is cut to the target length, for example varchar(7) of a date gives "2016-03". A
// varchar without a length keeps 30 characters, and char pads with spaces. varchar(3) of '中文'
// keeps three bytes, exactly one three-byte UTF-8 character, and nvarchar(1) keeps one character.
TEST_F(EmbeddedCatalogTest, ConvertAsSqlServerDoesIt) {
  const struct {
    const char* expression;
    const char* expected;
  } cases[] = {
      {"convert(varchar(7),'2016-03-15 10:20:30',121)", "2016-03"},
      {"convert(varchar(23),'2016-03-15 10:20:30',121)", "2016-03-15 10:20:30.000"},
      {"convert(varchar(30),'2016-03-15 10:20:30.5',121)", "2016-03-15 10:20:30.500"},
      {"convert(varchar(30),'2016-03-15',121)", "2016-03-15 00:00:00.000"},
      {"convert(varchar(19),'2016-03-15 10:20:30.5',120)", "2016-03-15 10:20:30"},
      {"convert(varchar,'2016-03-15 10:20:30',112)", "20160315"},
      {"convert(varchar(10),'2016-03-15 10:20:30',23)", "2016-03-15"},
      {"convert(varchar(7),'2016-03',121)", "2016-03"},  // no date: the text itself
      {"convert(varchar(3),'abcdef')", "abc"},
      {"convert(varchar,'123456789012345678901234567890xyz')", "123456789012345678901234567890"},
      {"convert(varchar(max),'abcdef')", "abcdef"},
      {"convert(char(5),'ab')", "ab   "},
      {"convert(varchar(3),'中文')", "中"},  // never half a character
      {"convert(nvarchar(1),'中文')", "中"},
      {"convert(varchar(7),NULL,121)", "NULL"},
      {"convert(int,' 42 ')", "42"},
      {"convert(int,3.9)", "3"},
      {"convert(bit,7)", "1"},
      {"convert(decimal(10,2),'3.14159')", "3.14"},
      {"convert(datetime,'2016-03-15')", "2016-03-15 00:00:00"},
      {"convert(date,'2016-03-15 10:20:30')", "2016-03-15"},
      {"cast('2016-03-15 10:20:30' -- the day\n as date)", "2016-03-15"},
      {"convert(varchar(10),42)", "42"},
  };
  // Each expression is wrapped as "select <expr> as v", so Value reads column v.
  for (const auto& c : cases) EXPECT_EQ(Value(std::string("select ") + c.expression + " as v"), c.expected) << c.expression;

  // Text that is not a number, an impossible date (30 February), an unknown type and text cast to
  // decimal must each fail as EDatabaseError, not come back as some value.
  for (const char* bad : {"convert(int,'abc')", "convert(datetime,'2016-02-30')", "convert(geography,1)",
                          "convert(decimal(5,2),'x')"}) {
    EXPECT_THROW(Value(std::string("select ") + bad + " as v"), EDatabaseError) << bad;
  }
}

TEST_F(EmbeddedCatalogTest, MonthlySumsWithLeftJoin) {
  // The shape of the dealer transfer's query: CASE sums per customer and
  // month, grouped by the converted date, with a LEFT JOIN.
  Connection.Execute(
      "create table flow(OperDate datetime, CustID varchar(10), productno varchar(4), qty int);"
      "create table dealer(userID varchar(10), CreateDate datetime);"
      "insert into flow values('2016-01-05 10:00:00','a','DINE',2),('2016-01-20 11:00:00','a','MART',3),"
      "('2016-02-01 00:00:00','a','DINE',5),('2016-01-09 09:00:00','b','DINE',1);"
      "insert into dealer values('a','2015-06-01 00:00:00');");
  TDbQuery query;
  query.Connection = &Connection;
  // The convert in the select list and the one in group by must translate alike, or the grouped
  // and selected months would not match.
  query.SQL =
      "select convert(varchar(7),A.OperDate,121) as OperDate,A.CustID,B.CreateDate,"
      "sum(case when productno = 'DINE' then A.qty else 0 end)  as DineCnt "
      "from flow A left join dealer B on A.CustID = B.userID "
      "group by A.CustID,B.CreateDate,convert(varchar(7),OperDate,121) order by 2,1";
  query.Open();
  std::string rows;
  // First, Eof and Next walk the rows in the order given by "order by 2,1", which is CustID and
  // then month.
  for (query.First(); !query.Eof(); query.Next()) {
    rows += query.FieldByName("CustID") + " " + query.FieldByName("OperDate") + " " +
            query.FieldByName("CreateDate") + " " + query.FieldByName("DineCnt") + ";";
  }
  // Customer a in January sums only the DINE row (2, with MART's 3 excluded), and February gives
  // 5. Customer b has no dealer row, so the left join leaves CreateDate empty and it prints as
  // nothing between the spaces.
  EXPECT_EQ(rows, "a 2016-01 2015-06-01 00:00:00 2;a 2016-02 2015-06-01 00:00:00 5;b 2016-01  1;");
}

// The table mixes money, decimal, int, bigint, datetime and varchar columns, so each aggregate's
// SQL Server result type can be checked in the ADTG stream.
TEST_F(EmbeddedCatalogTest, ComputedColumnsGoOutTypedAsSqlServerTypesThem) {
  Connection.Execute(
      "create table goods(code varchar(10), price money, cost decimal(12,2), qty int, stock bigint, "
      "made datetime, label varchar(40));"
      "insert into goods values('P1',36.5,2.25,2,5000000000,'2016-03-15 10:20:30','米饭'),"
      "('P2',10,1.5,3,1,'2016-01-02 08:00:00','面条');");
  const struct {
    const char* item;
    uint16_t dbType;
    const char* value;  // as the ADTG reader gives it back
  } cases[] = {
      {"max(price)", kDbTypeCy, "36.5000"},
      {"min(made) as first", kDbTypeDbTimestamp, "2016-01-02 08:00:00.000"},
      {"max(label)", kDbTypeStr, "面条"},
      {"max(distinct G.cost) m", kDbTypeNumeric, "2.25"},
      {"sum(price)", kDbTypeCy, "46.5000"},
      {"avg(price)", kDbTypeCy, "23.2500"},
      {"sum(cost)", kDbTypeNumeric, "3.75"},
      {"avg(cost)", kDbTypeNumeric, "1.875000"},
      {"sum(qty)", kDbTypeI4, "5"},
      {"avg(qty)", kDbTypeI4, "2"},  // an integer average drops the fraction
      {"sum(stock)", kDbTypeI8, "5000000001"},
      {"count(*)", kDbTypeI4, "2"},
      {"(max(convert(money, qty)))", kDbTypeCy, "3.0000"},
      {"convert(datetime, max(made))", kDbTypeDbTimestamp, "2016-03-15 10:20:30.000"},
      {"cast(max(made) as datetime) as d", kDbTypeDbTimestamp, "2016-03-15 10:20:30.000"},
      {"cast(sum(qty) as decimal(10,2))", kDbTypeNumeric, "5.00"},
      {"convert(varchar(4), max(code))", kDbTypeStr, "P2"},
      // What SQL Server types otherwise is left to the values.
      {"max(price) + 1", kDbTypeR8, "37.5"},
      {"sum(label)", kDbTypeR8, "0"},
  };
  // Each case selects one computed item plus the plain column code, so exactly one computed column
  // is expected. Without a group by, the aggregate gives one row over both goods.
  for (const auto& c : cases) {
    TDbQuery query;
    query.Connection = &Connection;
    query.SQL = std::string("select ") + c.item + ", code from goods G where qty > 0";
    query.Open();
    std::string stream;
    // The query is saved as an ADTG stream and read back, so the column types are the ones a
    // client would receive.
    ASSERT_TRUE(SaveRecordsetToStream(&query, stream)) << c.item;
    const TAdtgImage image = ReadAdtg(stream);
    ASSERT_EQ(image.Columns.size(), 2u) << c.item;
    EXPECT_EQ(image.ComputedColumnsCount, 1u) << c.item;
    EXPECT_EQ(image.Columns[0].DbType, c.dbType) << c.item;
    ASSERT_EQ(image.Rows.size(), 1u) << c.item;
    // Worked values: sum(price) is 36.5 + 10 = 46.5, carrying money's four decimals. avg(qty) is
    // (2 + 3) / 2 = 2.5, which the int type shows as 2. sum(stock) is 5000000000 + 1.
    EXPECT_EQ(image.Rows[0].Values[0], std::optional<std::string>(c.value)) << c.item;
  }

  // getdate() is a date and time of today.
  TDbQuery now;
  now.Connection = &Connection;
  now.SQL = "select getdate() as now";
  now.Open();
  std::string stream;
  ASSERT_TRUE(SaveRecordsetToStream(&now, stream));
  const TAdtgImage image = ReadAdtg(stream);
  EXPECT_EQ(image.Columns[0].DbType, kDbTypeDbTimestamp);
  // Today's date in local time as YYYY-MM-DD; the first ten characters of getdate() must equal it.
  std::time_t clock = std::time(nullptr);
  std::tm local{};
  localtime_r(&clock, &local);
  char today[16];
  std::strftime(today, sizeof today, "%Y-%m-%d", &local);
  ASSERT_TRUE(image.Rows[0].Values[0].has_value());
  EXPECT_EQ(image.Rows[0].Values[0]->substr(0, 10), today);
}

// Items split at top-level commas only, so commas inside quotes and subqueries stay in one item.
// DISTINCT is dropped, [from] is a bracketed name rather than the keyword, and splitting stops at
// the top-level FROM. A statement that is not a select, or a word that merely begins with
// "select", is rejected.
TEST(SplitSelectList, TopLevelItemsUpToFrom) {
  const struct {
    const char* sql;
    std::vector<std::string> items;
  } cases[] = {
      {"select a, max(b) as m, convert('varchar(7)',c,121) from t where x = 1",
       {"a", "max(b) as m", "convert('varchar(7)',c,121)"}},
      {"SELECT DISTINCT 'a,b' x, [from], (select max(y) from u) z FROM t", {"'a,b' x", "[from]", "(select max(y) from u) z"}},
      {"select count(*)", {"count(*)"}},
  };
  for (const auto& c : cases) {
    TSelectList list;
    ASSERT_TRUE(SplitSelectList(c.sql, list)) << c.sql;
    EXPECT_EQ(list.Items, c.items) << c.sql;
  }
  TSelectList list;
  EXPECT_FALSE(SplitSelectList("update t set a = 1", list));
  EXPECT_FALSE(SplitSelectList("selection", list));
}

// A name may be quoted, N-quoted, bracketed or the number 0, and a doubled quote reads as one. An
// optional numeric second argument, spaces and a final semicolon are accepted. Anything after the
// call, a missing ")", a non-numeric second argument, another dbcc command or the command inside a
// string is not recognised.
TEST(ParseShrinkDatabase, RecognisedForms) {
  const struct {
    const char* sql;
    const char* name;  // nullptr: not recognised
  } cases[] = {
      {"dbcc shrinkdatabase('DINE')", "DINE"},
      {"  DBCC  ShrinkDatabase ( N'DINE' , 10 ) ;  ", "DINE"},
      {"dbcc shrinkdatabase(0)", "0"},
      {"dbcc shrinkdatabase([my db])", "my db"},
      {"dbcc shrinkdatabase('it''s')", "it's"},
      {"dbcc shrinkdatabase('DINE') select 1", nullptr},
      {"dbcc shrinkfile('DINE')", nullptr},
      {"dbccshrinkdatabase('DINE')", nullptr},
      {"select 'dbcc shrinkdatabase(''DINE'')'", nullptr},
      {"dbcc shrinkdatabase('DINE'", nullptr},
      {"dbcc shrinkdatabase('DINE', x)", nullptr},
  };
  for (const auto& c : cases) {
    std::string name;
    const bool recognised = ParseShrinkDatabase(c.sql, name);
    EXPECT_EQ(recognised, c.name != nullptr) << c.sql;
    // The name is compared only when recognition matched as expected, so a wrong verdict is
    // reported once.
    if (c.name && recognised) {
      EXPECT_EQ(name, c.name) << c.sql;
    }
  }
}

TEST_F(EmbeddedCatalogTest, ShrinkDatabaseCompactsTheCatalogFile) {
  Connection.Execute("create table big(id int, pad blob)");
  Connection.BeginTrans();
  // One transaction holds the 400 inserts of 8000-byte blobs, and deleting all but ten leaves
  // hundreds of free pages.
  for (int i = 0; i < 400; ++i) Connection.Execute("insert into big values(" + std::to_string(i) + ", zeroblob(8000))");
  Connection.CommitTrans();
  Connection.Execute("delete from big where id >= 10");
  // The checkpoint moves the write-ahead log into the main file and truncates the log, so the file
  // size measured below reflects the pages.
  Connection.Execute("PRAGMA wal_checkpoint(TRUNCATE)");
  ASSERT_GT(std::stoi(Value("PRAGMA freelist_count")), 300);
  const auto before = std::filesystem::file_size(FilePath());

  // After the shrink no free pages remain, the file is under a quarter of its size and the ten
  // kept rows survive.
  Connection.Execute("dbcc shrinkdatabase('DINE')");
  EXPECT_EQ(Value("PRAGMA freelist_count"), "0");
  EXPECT_LT(std::filesystem::file_size(FilePath()) * 4, before);
  EXPECT_EQ(Value("select count(*) from big"), "10");

  // Another database cannot be shrunk through this one; inside a
  // transaction the engine refuses.
  try {
    // A different database name is refused, and the error quotes that name.
    Connection.Execute("dbcc shrinkdatabase('MART')");
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_NE(std::string(error.what()).find("'MART'"), std::string::npos) << error.what();
  }
  Connection.BeginTrans();
  // The same command inside an open transaction is refused, and the transaction is then rolled
  // back.
  EXPECT_THROW(Connection.Execute("DBCC SHRINKDATABASE(0)"), EDatabaseError);
  Connection.RollbackTrans();
}

// Mode makes the connection read-only when one of its |-separated parts is Read, in any case;
// ReadWrite, Share Deny Read and an empty mode do not.
TEST(ConnectionTarget, ModeReadOpensForReadingOnly) {
  const struct {
    const char* mode;
    bool readOnly;
  } cases[] = {
      {"Read", true}, {"read|Share Deny None", true}, {"ReadWrite", false}, {"Share Deny Read|Share Deny Write", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const std::string text = std::string("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/x.mdb;Mode=") + c.mode;
    EXPECT_EQ(ResolveConnectionString(text).ReadOnly, c.readOnly) << c.mode;
  }
}

// Opening a missing file in read mode fails without creating it.
TEST(ReadOnlyFile, NeverCreatedNorWritten) {
  TTempDir folder;
  const std::string file = (folder.Path() / "crm.mdb").string();
  const std::string readOnly = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + file + ";Mode=Read";
  TDbConnection reader;
  reader.ConnectionString = readOnly;
  EXPECT_THROW(reader.Open(), EDatabaseError);
  EXPECT_FALSE(std::filesystem::exists(file));

  ASSERT_TRUE(CreateAccessDb(file, ""));
  {
    // The writer lives in its own block, so it is destroyed after writing and before the reader
    // opens.
    TDbConnection writer;
    writer.ConnectionString = BuildJetConnStr(file, "", true);
    writer.Execute("create table t(a int); insert into t values(1)");
  }
  TDbQuery query;
  query.Connection = &reader;
  query.SQL = "select a from t";
  query.Open();
  EXPECT_EQ(query.FieldByName("a"), "1");
  // Writes through the Mode=Read connection fail even though the file itself can be written.
  EXPECT_THROW(reader.Execute("insert into t values(2)"), EDatabaseError);
  reader.Close();

  const std::string text = (folder.Path() / "notes.txt").string();
  // A plain text file opened in read mode must fail, not be treated as an empty database.
  std::ofstream(text) << "these are not the pages of a database, only some words in a file";
  TDbConnection notDatabase;
  notDatabase.ConnectionString = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + text + ";Mode=Read";
  EXPECT_THROW(notDatabase.Open(), EDatabaseError);
  // This test has no fixture, so it clears the shared session pool itself before its temp folder
  // goes away.
  TSessionPool::Instance().Clear();
}
