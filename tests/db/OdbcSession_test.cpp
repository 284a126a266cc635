#include "db/OdbcSession.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>  // before sql.h, which needs its types there
#endif
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "db/DbDrivers.h"
#include "db/NamedParameters.h"
#include "db/OdbcConnectionString.h"
#include "db/EDatabaseError.h"

namespace {

// The server scripts/postgres.sh starts: its role and password.
constexpr char kUser[] = "eComm";
constexpr char kPassword[] = "hubsvc-test";
constexpr char kDatabase[] = "hubsvc_test";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

TConnectionTarget Target(const std::string& port, const std::string& user = kUser,
                         const std::string& password = kPassword) {
  TConnectionTarget target;
  target.Kind = TConnectionTarget::Odbc;
  target.OdbcConnectionString =
      OdbcConnectionStringFor("PostgreSQL ANSI", "127.0.0.1", port, kDatabase, user, password);
  target.Catalog = kDatabase;
  return target;
}

TResultSet Query(TDbSession& session, const std::string& sql, const std::vector<TDbParameter>& parameters = {}) {
  TResultSet result;
  session.Execute(sql, parameters, &result);
  return result;
}

std::string Scalar(TDbSession& session, const std::string& sql, const std::vector<TDbParameter>& parameters = {}) {
  TResultSet result = Query(session, sql, parameters);
  EXPECT_EQ(result.Rows.size(), 1u) << sql;
  return result.Rows.empty() ? std::string() : result.Rows[0][0].AsText();
}

// Runs scripts/postgres.sh; tests that need a server of their own start it.
void PostgresScript(const std::string& action, const std::string& dir, int port) {
  std::string command =
      std::string(HUBSVC_SOURCE_DIR) + "/scripts/postgres.sh " + action + " '" + dir + "' " + std::to_string(port);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(OdbcSessionRewrite, NamedParametersBecomeMarkersOutsideQuotesCommentsAndCasts) {
  struct {
    std::string sql;
    std::string expected;
    std::vector<std::string> names;
  } cases[] = {
      {"select * from t where a = :a and b = :B_2 or c = :a", "select * from t where a = ? and b = ? or c = ?",
       {"a", "B_2", "a"}},
      {"insert into t values (:x,:y)", "insert into t values (?,?)", {"x", "y"}},
      {"select ':a', 'it''s :b', \"odd:c\", :d", "select ':a', 'it''s :b', \"odd:c\", ?", {"d"}},
      {"select x::int, :v::text from t", "select x::int, ?::text from t", {"v"}},
      {"select 1 -- :a\n, :b /* :c */", "select 1 -- :a\n, ? /* :c */", {"b"}},
      {"select '中:文', :名 , :n1", "select '中:文', :名 , ?", {"n1"}},
      {"select 'unterminated :a", "select 'unterminated :a", {}},
      {"select a : b, :", "select a : b, :", {}},
      // A bracketed name is a quoted identifier, "]]" a "]" inside it.
      {"select [a:b] from t", "select [a:b] from t", {}},
      {"update t set [x:y]=1 where img = :img", "update t set [x:y]=1 where img = ?", {"img"}},
      {"select [a]]:b], :c from [t:d]", "select [a]]:b], ? from [t:d]", {"c"}},
      {"select [a--b], :c, [/*x], :d", "select [a--b], ?, [/*x], ?", {"c", "d"}},
      {"select [unterminated :a", "select [unterminated :a", {}},
      // The second bytes of 谒 and 肹 are ']' and '['.
      {"select [谒:x] from t where 谒 = :v", "select [谒:x] from t where 谒 = ?", {"v"}},
      {"select 肹, :a from t", "select 肹, ? from t", {"a"}},
  };
  for (const auto& c : cases) {
    TOdbcStatementText rewritten = RewriteNamedParameters(c.sql);
    EXPECT_EQ(rewritten.Sql, c.expected) << c.sql;
    EXPECT_EQ(rewritten.ParameterNames, c.names) << c.sql;
  }
}

TEST(OdbcSessionConnectionString, DefaultsPortsAndBracesValuesThatCouldAddItems) {
  std::string postgres = OdbcConnectionStringFor("PostgreSQL ANSI", "db.local", "", "DINE", "eComm", "a;b}c");
  EXPECT_EQ(postgres.rfind("Driver={PostgreSQL ANSI};Servername=db.local;Port=5432;Database=DINE;Username=eComm;"
                           "Password={a;b}}c};",
                           0),
            0u)
      << postgres;
  EXPECT_NE(postgres.find("client_encoding TO 'GBK'"), std::string::npos);

  std::string tds = OdbcConnectionStringFor("FreeTDS", "sql.local", "", "DINE", "sa", " {x} ");
  EXPECT_EQ(tds, "Driver={FreeTDS};Server=sql.local;Port=1433;Database=DINE;UID=sa;PWD={ {x}} };ClientCharset=GBK;"
                 "TDS_Version=7.3;");
}

// Which statements a session may give back without undoing anything: a
// read that names no function by its text. Anything the server could read
// as more than that counts as a change.
TEST(OdbcSessionStatementState, OnlyPlainReadsLeaveNoSessionState) {
  struct {
    std::string sql;
    bool plain;
  } cases[] = {
      {"select 1 ", true},
      {"select * from pgbench_accounts where aid = 41703", true},
      {"SELECT value from tbl_posInfo where name = 'SysType' ", true},
      {"select*from t", true},
      {"select ':a(', \"odd(\"\"name\", x from t -- f(x)\n where y = :v", true},
      {"/* f( */ select x from t where name = 'it''s (no) call'", true},
      // 禱 ends in the byte of a backslash, 谒 in that of "]".
      {"select '禱(' from t where 谒 = 1", true},
      {"", false},
      {" -- a comment only", false},
      {"selectx from t", false},
      {"select set_config('search_path', 'pg_catalog', false)", false},
      {"select pg_advisory_lock(1)", false},
      {"select * into temp scratch from t", false},
      {"SELECT * INTO #scratch FROM t", false},
      {"select * from t for update", false},
      {"select 1; set search_path = pg_catalog", false},
      {"set search_path = pg_catalog", false},
      {"create temp table scratch (x int)", false},
      {"prepare plan as select 1", false},
      {"listen channel", false},
      {"declare c cursor with hold for select 1", false},
      {"with x as (select 1) select * from x", false},
      {"insert into t values (1)", false},
      {"update t set x = 1", false},
      {"select $$a$$", false},
      {"select $1", false},
      {"select '1'::regclass", false},
      {"select [x] from t", false},
      // The driver turns its escapes into calls.
      {"select * from {call f} x", false},
      // An escaped quote would end the string elsewhere than it seems to.
      {"select E'\\'', nextval('s'), ''", false},
      // The server ends "--" comments at a carriage return too.
      {"select a -- note\r, nextval('s') from t", false},
      {"select 'unterminated", false},
      {"select x from t /* unterminated", false},
      {"select x from t /* nested /* */ , nextval('s') */", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LeavesNoSessionState(c.sql), c.plain) << c.sql;
}

// SQL Server's own type names through FreeTDS keep their sizes; the
// PostgreSQL names are checked against a real server below.
TEST(OdbcSessionDeclaredType, SqlServerNamesKeepSizesPrecisionAndScale) {
  struct {
    const char* typeName;
    int sqlType;
    uint64_t size;
    int digits;
    const char* expected;
  } cases[] = {
      {"varchar", SQL_VARCHAR, 40, 0, "varchar(40)"},     {"varchar", SQL_VARCHAR, 0, 0, "varchar(max)"},
      {"nvarchar", SQL_WVARCHAR, 50, 0, "nvarchar(50)"},  {"char", SQL_CHAR, 4, 0, "char(4)"},
      {"varbinary", SQL_VARBINARY, 16, 0, "varbinary(16)"}, {"decimal", SQL_DECIMAL, 18, 4, "decimal(18,4)"},
      {"numeric", SQL_NUMERIC, 12, 2, "decimal(12,2)"},    {"int identity", SQL_INTEGER, 10, 0, "int"},
      {"DATETIME", SQL_TYPE_TIMESTAMP, 23, 3, "datetime"}, {"image", SQL_LONGVARBINARY, 2147483647, 0, "image"},
      {"money", SQL_DECIMAL, 19, 4, "money"},              {"", SQL_INTEGER, 10, 0, "int"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OdbcDeclaredType(false, c.typeName, c.sqlType, c.size, c.digits), c.expected) << c.typeName;
  }
}

// Tests against the server test.sh starts (scripts/postgres.sh); skipped
// when none is given. Tests run in parallel, so each uses tables of its own.
class OdbcSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    Port = Env("HUBSVC_TEST_PG_PORT");
    Dir = Env("HUBSVC_TEST_PG_DIR");
    if (Port.empty() || Dir.empty()) GTEST_SKIP() << "HUBSVC_TEST_PG_PORT and HUBSVC_TEST_PG_DIR are not set";
  }

  std::unique_ptr<TDbSession> Open() { return OpenOdbcSession(Target(Port), 5); }

  std::string Port;
  std::string Dir;
};

TEST_F(OdbcSessionTest, ConnectsSelectsAndReportsStatementErrorsWithoutBreaking) {
  auto session = Open();
  TResultSet result = Query(*session, "select 1 as one, 'x' as letter");
  EXPECT_EQ(result.Catalog, kDatabase);
  ASSERT_EQ(result.Columns.size(), 2u);
  EXPECT_EQ(result.Columns[0].Name, "one");
  EXPECT_EQ(result.Columns[1].Name, "letter");
  ASSERT_EQ(result.Rows.size(), 1u);
  EXPECT_EQ(result.Rows[0][0], TFieldValue::MakeText("1"));
  EXPECT_EQ(result.Rows[0][1], TFieldValue::MakeText("x"));

  try {
    session->Execute("selec 1", {}, nullptr);
    FAIL() << "a syntax error passed";
  } catch (const EDatabaseError& error) {
    EXPECT_NE(std::string(error.what()).find("syntax error"), std::string::npos) << error.what();
  }
  EXPECT_FALSE(session->Broken());
  EXPECT_EQ(Scalar(*session, "select 2"), "2");
}

TEST_F(OdbcSessionTest, WrongPasswordFailsWithTheServersMessage) {
  try {
    OpenOdbcSession(Target(Port, kUser, "wrong"), 5);
    FAIL() << "connected with a wrong password";
  } catch (const EDatabaseError& error) {
    EXPECT_NE(std::string(error.what()).find("password authentication failed for user \"eComm\""),
              std::string::npos)
        << error.what();
  }
}

TEST_F(OdbcSessionTest, PasswordWithConnectionStringSyntaxLogsIn) {
  auto admin = Open();
  const std::string password = "p;w}d{=x 'y\"";
  admin->Execute("drop role if exists odbc_tricky", {}, nullptr);
  admin->Execute("create role odbc_tricky login password 'p;w}d{=x ''y\"'", {}, nullptr);
  auto session = OpenOdbcSession(Target(Port, "odbc_tricky", password), 5);
  EXPECT_EQ(Scalar(*session, "select current_user"), "odbc_tricky");
  session.reset();
  admin->Execute("drop role odbc_tricky", {}, nullptr);
}

TEST_F(OdbcSessionTest, GbkTextRoundTripsThroughParametersAndLiterals) {
  auto session = Open();
  session->Execute("drop table if exists odbc_gbk; create table odbc_gbk (id int, v varchar(20), t text)", {},
                   nullptr);
  // 禱 and 籠 end in the byte of "\", 箋 in that of "{": statement parsing
  // must know GBK to leave them alone.
  const std::string text = "中文禱籠箋";
  const std::string longText = std::string(30000, 'a') + text;
  session->Execute("insert into odbc_gbk values (1, :v, :t)",
                   {{"v", TFieldValue::MakeText(text)}, {"t", TFieldValue::MakeText(longText)}}, nullptr);
  session->Execute("insert into odbc_gbk values (2, '" + text + "', '" + longText + "')", {}, nullptr);

  TResultSet result = Query(*session, "select v, t, v = U&'\\4E2D\\6587\\79B1\\7C60\\7B8B' from odbc_gbk order by id");
  ASSERT_EQ(result.Rows.size(), 2u);
  for (const auto& row : result.Rows) {
    EXPECT_EQ(row[0], TFieldValue::MakeText(text));
    EXPECT_EQ(row[1], TFieldValue::MakeText(longText));
    EXPECT_EQ(row[2].AsText(), "1") << "the server holds other characters";
  }
  EXPECT_EQ(Scalar(*session, "select count(*) from odbc_gbk where v = :v", {{"V", TFieldValue::MakeText(text)}}), "2");
  session->Execute("drop table odbc_gbk", {}, nullptr);
}

TEST_F(OdbcSessionTest, MegabyteBlobWithEveryByteValueRoundTrips) {
  auto session = Open();
  session->Execute("drop table if exists odbc_blob; create table odbc_blob (id int, b bytea)", {}, nullptr);
  std::string blob(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  session->Execute("insert into odbc_blob values (1, :b)", {{"b", TFieldValue::MakeBlob(blob)}}, nullptr);
  session->Execute("insert into odbc_blob values (2, :b)", {{"b", TFieldValue::MakeBlob("")}}, nullptr);

  TResultSet result = Query(*session, "select b, length(b) from odbc_blob order by id");
  ASSERT_EQ(result.Rows.size(), 2u);
  EXPECT_EQ(result.Rows[0][1].AsText(), std::to_string(blob.size()));
  EXPECT_EQ(result.Rows[0][0].Kind, TFieldValue::Blob);
  EXPECT_TRUE(result.Rows[0][0].Bytes == blob) << "blob differs; " << result.Rows[0][0].Bytes.size() << " bytes";
  EXPECT_EQ(result.Rows[1][0], TFieldValue::MakeBlob(""));
  session->Execute("drop table odbc_blob", {}, nullptr);
}

TEST_F(OdbcSessionTest, ColumnsReportSqlServerTypesKeysAndBaseColumns) {
  auto session = Open();
  session->Execute(
      "drop table if exists odbc_types;"
      "create table odbc_types (id serial primary key, c2 int2 not null, c4 int4, c8 int8, num numeric(12,2),"
      " f4 float4, f8 float8, flag bool, cash money, code bpchar(4), name varchar(20), memo text, data bytea,"
      " stamp timestamp, day date, guid uuid, free varchar)",
      {}, nullptr);
  session->Execute(
      "insert into odbc_types (c2, c4, c8, num, f4, f8, flag, cash, code, name, memo, data, stamp, day, guid)"
      " values (-5, 2147483647, -9000000000, 1234567890.25, 1.5, 0.25, true, 1234.5, 'ab', 'n', 'm', '\\x00ff',"
      " '2024-02-29 13:45:30.123', '2024-02-29', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11')",
      {}, nullptr);
  session->Execute("insert into odbc_types (c2) values (0)", {}, nullptr);
  TResultSet result = Query(*session, "select t.*, c2 + 1 as next, count(*) over () as total from odbc_types t order by id");

  struct {
    const char* name;
    const char* type;
    int ordinal;
    const char* value;  // of the first row
  } expected[] = {
      {"id", "int", 1, "1"},
      {"c2", "smallint", 2, "-5"},
      {"c4", "int", 3, "2147483647"},
      {"c8", "bigint", 4, "-9000000000"},
      {"num", "decimal(12,2)", 5, "1234567890.25"},
      {"f4", "real", 6, "1.5"},
      {"f8", "float", 7, "0.25"},
      {"flag", "bit", 8, "1"},
      {"cash", "money", 9, "1234.50"},
      {"code", "char(4)", 10, "ab  "},
      {"name", "varchar(20)", 11, "n"},
      {"memo", "text", 12, "m"},
      {"data", "image", 13, "\x00\xff"},
      {"stamp", "datetime", 14, "2024-02-29 13:45:30.123"},
      {"day", "datetime", 15, "2024-02-29 00:00:00"},
      {"guid", "uniqueidentifier", 16, "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11"},
      {"free", "text", 17, nullptr},
  };
  const size_t tableColumns = std::size(expected);
  ASSERT_EQ(result.Columns.size(), tableColumns + 2);
  ASSERT_EQ(result.Rows.size(), 2u);
  for (size_t i = 0; i < tableColumns; ++i) {
    const TColumnInfo& column = result.Columns[i];
    SCOPED_TRACE(column.Name);
    EXPECT_EQ(column.Name, expected[i].name);
    EXPECT_EQ(column.DeclaredType, expected[i].type);
    EXPECT_EQ(column.BaseTable, "odbc_types");
    EXPECT_EQ(column.BaseColumn, expected[i].name);
    EXPECT_EQ(column.BaseColumnOrdinal, expected[i].ordinal);
    EXPECT_EQ(column.PrimaryKey, i == 0);
    EXPECT_EQ(column.NotNull, i <= 1);
    EXPECT_EQ(column.AutoIncrement, i == 0);
    const TFieldValue& value = result.Rows[0][i];
    if (expected[i].value == nullptr) {
      EXPECT_TRUE(value.IsNull());
    } else {
      std::string bytes = i == 12 ? std::string("\x00\xff", 2) : expected[i].value;
      EXPECT_EQ(value.Kind, i == 12 ? TFieldValue::Blob : TFieldValue::Text);
      EXPECT_EQ(value.Bytes, bytes);
    }
  }
  for (size_t i = tableColumns; i < result.Columns.size(); ++i) {
    const TColumnInfo& column = result.Columns[i];
    SCOPED_TRACE(column.Name);
    EXPECT_EQ(column.BaseTable, "");
    EXPECT_EQ(column.BaseColumn, "");
    EXPECT_EQ(column.BaseColumnOrdinal, 0);
    EXPECT_FALSE(column.PrimaryKey);
    EXPECT_FALSE(column.NotNull);
  }
  EXPECT_EQ(result.Columns[tableColumns].DeclaredType, "int");
  EXPECT_EQ(result.Columns[tableColumns + 1].DeclaredType, "bigint");
  // The second row holds NULL everywhere but in the key and c2.
  for (size_t i = 2; i < tableColumns; ++i) EXPECT_TRUE(result.Rows[1][i].IsNull()) << result.Columns[i].Name;
  session->Execute("drop table odbc_types", {}, nullptr);
}

TEST_F(OdbcSessionTest, ParametersBindByNameAndMissingOnesAreNull) {
  auto session = Open();
  session->Execute("drop table if exists odbc_params;"
                   "create table odbc_params (id int, n int4, amount numeric(12,2), ratio float8, label varchar(10))",
                   {}, nullptr);
  session->Execute("insert into odbc_params values (:Id, :n, :amount, :ratio, :label)",
                   {{"id", TFieldValue::MakeInteger(1)},
                    {"N", TFieldValue::MakeInteger(-7)},
                    {"amount", TFieldValue::MakeReal(12.5)},
                    {"ratio", TFieldValue::MakeReal(0.125)},
                    {"label", TFieldValue::MakeText("")}},
                   nullptr);
  session->Execute("insert into odbc_params values (:id, :n, :amount, :ratio, :label)",
                   {{"id", TFieldValue::MakeInteger(2)}, {"n", TFieldValue::MakeNull()}}, nullptr);
  TResultSet result = Query(*session, "select n, amount, ratio, label from odbc_params order by id");
  ASSERT_EQ(result.Rows.size(), 2u);
  EXPECT_EQ(result.Rows[0][0].AsText(), "-7");
  EXPECT_EQ(result.Rows[0][1].AsText(), "12.50");
  EXPECT_EQ(result.Rows[0][2].AsText(), "0.125");
  EXPECT_EQ(result.Rows[0][3], TFieldValue::MakeText(""));
  for (const auto& value : result.Rows[1]) EXPECT_TRUE(value.IsNull());
  session->Execute("drop table odbc_params", {}, nullptr);
}

TEST_F(OdbcSessionTest, BatchesReturnTheFirstRowsAndFailWhenAnyStatementFails) {
  auto session = Open();
  session->Execute("drop table if exists odbc_batch; create table odbc_batch (id int)", {}, nullptr);
  TResultSet result =
      Query(*session, "insert into odbc_batch values (1); select id from odbc_batch; select 2 as other");
  ASSERT_EQ(result.Columns.size(), 1u);
  EXPECT_EQ(result.Columns[0].Name, "id");
  ASSERT_EQ(result.Rows.size(), 1u);
  EXPECT_EQ(result.Rows[0][0].AsText(), "1");

  EXPECT_THROW(session->Execute("select 1; select * from odbc_missing_table", {}, &result), EDatabaseError);
  session->Execute("drop table odbc_batch", {}, nullptr);
}

TEST_F(OdbcSessionTest, TransactionsCommitRollBackAndDieWithTheSession) {
  auto session = Open();
  session->Execute("drop table if exists odbc_tx; create table odbc_tx (id int)", {}, nullptr);
  EXPECT_FALSE(session->InTransaction());

  session->BeginTransaction();
  EXPECT_TRUE(session->InTransaction());
  session->Execute("insert into odbc_tx values (1)", {}, nullptr);
  session->Rollback();
  EXPECT_FALSE(session->InTransaction());

  session->BeginTransaction();
  session->Execute("insert into odbc_tx values (2)", {}, nullptr);
  auto other = Open();
  EXPECT_EQ(Scalar(*other, "select count(*) from odbc_tx"), "0") << "uncommitted rows are visible";
  session->Commit();
  EXPECT_FALSE(session->InTransaction());

  // Back to committing each statement after the transaction.
  session->Execute("insert into odbc_tx values (3)", {}, nullptr);
  // A session closed inside a transaction leaves nothing behind.
  session->BeginTransaction();
  session->Execute("insert into odbc_tx values (4)", {}, nullptr);
  session.reset();
  EXPECT_EQ(Scalar(*other, "select string_agg(id::text, ',' order by id) from odbc_tx"), "2,3");
  EXPECT_THROW(other->Commit(), EDatabaseError);
  other->Execute("drop table odbc_tx", {}, nullptr);
}

TEST_F(OdbcSessionTest, TableNamesListUserTablesOnly) {
  auto session = Open();
  session->Execute("drop table if exists odbc_names_a, \"odbc_Names_B\";"
                   "create table odbc_names_a (id int); create table \"odbc_Names_B\" (id int)",
                   {}, nullptr);
  std::vector<std::string> names = session->TableNames();
  auto has = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) != names.end(); };
  EXPECT_TRUE(has("odbc_names_a"));
  EXPECT_TRUE(has("odbc_Names_B"));
  for (const char* system : {"pg_class", "pg_type", "tables", "columns"}) EXPECT_FALSE(has(system)) << system;
  session->Execute("drop table odbc_names_a, \"odbc_Names_B\"", {}, nullptr);
}

TEST_F(OdbcSessionTest, InterruptFromAnotherThreadCancelsTheRunningStatement) {
  auto session = Open();
  std::atomic<bool> done = false;
  std::string outcome = "finished";
  std::thread worker([&] {
    try {
      session->Execute("select pg_sleep(30)", {}, nullptr);
    } catch (const EDatabaseError& error) {
      outcome = error.what();
    }
    done = true;
  });
  // Until the statement is on the server an interrupt has nothing to cancel.
  while (!done) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    session->Interrupt();
  }
  worker.join();
  EXPECT_NE(outcome.find("cancel"), std::string::npos) << outcome;
  EXPECT_FALSE(session->Broken());
  EXPECT_EQ(Scalar(*session, "select 1"), "1");
}

TEST_F(OdbcSessionTest, CommandTimeoutEndsALongStatement) {
  auto session = Open();
  session->SetCommandTimeout(1);
  EXPECT_THROW(session->Execute("select pg_sleep(20)", {}, nullptr), EDatabaseError);
  session->SetCommandTimeout(0);
  EXPECT_EQ(Scalar(*session, "select 1"), "1");
}

// What a statement answers, written out for comparison: every column's
// description and every value with its kind, or the error's text.
std::string Answer(TDbSession& session, const std::string& sql, bool asText) {
  // A parameter list, even one the statement does not use, keeps the
  // statement as its text.
  std::vector<TDbParameter> parameters;
  if (asText) parameters.push_back({"unused", TFieldValue::MakeNull()});
  TResultSet result;
  try {
    session.Execute(sql, parameters, &result);
  } catch (const EDatabaseError& error) {
    return std::string("error: ") + error.what();
  }
  std::string answer;
  for (const TColumnInfo& column : result.Columns) {
    answer += column.Name + " " + column.DeclaredType + " " + column.BaseTable + "." + column.BaseColumn + "#" +
              std::to_string(column.BaseColumnOrdinal) + (column.PrimaryKey ? " key" : "") +
              (column.NotNull ? " not null" : "") + (column.AutoIncrement ? " auto" : "") + "\n";
  }
  for (const auto& row : result.Rows) {
    for (const auto& cell : row) {
      const TFieldValue value = cell;
      answer += std::to_string(static_cast<int>(value.Kind)) + ":" + value.AsText() + "|";
    }
    answer += "\n";
  }
  return answer;
}

// Reads with whole numbers in their text run as their shapes, prepared once
// per session with the numbers bound; each answer must be the one the
// statement gives as text: run first (prepared then), again (kept), inside a
// transaction and after a reset. Changes leave the table as their texts do.
TEST_F(OdbcSessionTest, ShapedReadsAnswerAsTheirTextsDo) {
  // The table is made by another session: this one has to start as a
  // session that only read, which keeps its reads.
  auto admin = Open();
  admin->Execute("drop table if exists odbc_shape;"
                 "create table odbc_shape (id int primary key, c2 int2, c4 int4, c8 int8, num numeric(20,2),"
                 " t text, v varchar(10));"
                 "insert into odbc_shape values (1, 5, 2147483647, 9000000000, 3000000000.5, '5', 'a'),"
                 " (2, -5, -2147483648, -9000000000, 12, 'x', '中'), (3, 0, 0, 2147483648, -12.25, null, null)",
                 {}, nullptr);
  auto session = Open();
  const std::string reads[] = {
      "select * from odbc_shape where id = 1",
      "select * from odbc_shape where id = 2",
      "select id from odbc_shape where c2 = 5",
      "select id from odbc_shape where c2 = -5",
      "select id from odbc_shape where c2 = 40000",
      "select id from odbc_shape where c2 = 123456789012345678",
      "select id from odbc_shape where c4 = 2147483647",
      "select id from odbc_shape where c4 = -2147483648",
      "select id from odbc_shape where c4 < 2147483648 order by id",
      "select id from odbc_shape where c4 + 1 > 0",
      "select id from odbc_shape where c8 = 9000000000",
      "select id from odbc_shape where c8 = -9000000000",
      "select id from odbc_shape where c8 = 2147483648",
      "select id from odbc_shape where num > 3000000000",
      "select id from odbc_shape where num = 12",
      "select id from odbc_shape where t = 5",
      "select id from odbc_shape where v = 5",
      "select id, t from odbc_shape where t = '5' and id = 1",
      "select id from odbc_shape where v = '中' or id = 3 order by id",
      "select id, c8 - 9000000000 as d from odbc_shape where c8 > -1 order by id",
      "select id from odbc_shape where id between 2 and 3 order by id",
      "select id from odbc_shape where id > 0 order by id limit 2 offset 1",
      "select id from odbc_shape where id > 0 order by id fetch first 2 rows only",
      "select c4 / c2 from odbc_shape where id = 3",
      "select missing from odbc_shape where id = 1",
      "select id from odbc_shape_missing where id = 1",
      // No values to take out: kept as they are once they recur.
      "select 1 ",
      "select t, v from odbc_shape where t = 'x'",
      "select id from odbc_shape where num = 12.00 order by id",
      "select nothing from odbc_shape",
      "select id from odbc_shape where id = :id",
  };
  // How often the session's prepared statements ran, to see that reads ran
  // as shapes. A plain read itself (a function call would end the keeping).
  auto shapedRuns = [&] {
    int64_t runs = 0;
    for (const auto& row : Query(*session, "select generic_plans + custom_plans from pg_prepared_statements").Rows) {
      runs += std::stoll(TFieldValue(row[0]).AsText());
    }
    return runs;
  };
  auto compareAll = [&](const char* when) {
    for (const std::string& sql : reads) {
      SCOPED_TRACE(std::string(when) + ": " + sql);
      const std::string asText = Answer(*session, sql, true);
      EXPECT_EQ(Answer(*session, sql, false), asText);
      EXPECT_EQ(Answer(*session, sql, false), asText);
    }
  };
  compareAll("first");
  const int64_t runsFirst = shapedRuns();
  EXPECT_GT(runsFirst, 0) << "no read ran as a shape";
  session->BeginTransaction();
  compareAll("in a transaction");
  session->Rollback();
  EXPECT_GT(shapedRuns(), runsFirst) << "no read ran as a shape in the transaction";
  // A transaction whose first statement the server refuses goes on as it
  // does after the text.
  auto refusedFirst = [&](bool asText) {
    session->BeginTransaction();
    std::string answers = Answer(*session, "select missing from odbc_shape where id = 3", asText);
    answers += Answer(*session, "select c4 from odbc_shape where id = 1", asText);
    session->Commit();
    return answers;
  };
  EXPECT_EQ(refusedFirst(false), refusedFirst(true));
  session->Execute("set work_mem = '8MB'", {}, nullptr);
  ASSERT_TRUE(session->Reset());
  compareAll("after a reset");

  // Each change is rolled back after its table is read.
  const std::string writes[] = {
      "update odbc_shape set c4 = c4 - 1, c8 = 3000000000 where id = 1",
      "insert into odbc_shape values (4, 7, -1, 5000000000, 2, 'y', 'z')",
      "delete from odbc_shape where c8 = -9000000000",
      "update odbc_shape set c2 = 40000 where id = 3",
  };
  auto tableAfterWrites = [&](bool asText) {
    session->BeginTransaction();
    std::string answers;
    for (const std::string& sql : writes) answers += Answer(*session, sql, asText);
    answers += Answer(*session, "select * from odbc_shape order by id", true);
    session->Rollback();
    return answers;
  };
  EXPECT_EQ(tableAfterWrites(false), tableAfterWrites(true));
  session.reset();
  admin->Execute("drop table odbc_shape", {}, nullptr);
}

// A kept read is parsed once and run many times; it is made anew when the
// server changed what it reads (another session's ALTER TABLE) or ended the
// session. A reset drops the kept reads, and the session keeps none after
// it: no lookup may meet a statement the reset discarded.
TEST_F(OdbcSessionTest, KeptReadsRunWithoutNewParsesAndNeverOutliveTheServersStatement) {
  auto admin = Open();
  admin->Execute("drop table if exists odbc_kept; create table odbc_kept (id int primary key, v text);"
                 "insert into odbc_kept values (1, 'a'), (2, 'b'), (3, 'c')",
                 {{"unused", TFieldValue::MakeNull()}}, nullptr);
  auto session = Open();
  auto lookUp = [&] {
    for (const auto& [id, v] : {std::pair{"1", "a"}, {"2", "b"}, {"3", "c"}}) {
      EXPECT_EQ(Scalar(*session, std::string("select v from odbc_kept where id = ") + id), v);
    }
  };
  // How often each of the session's prepared statements of the lookup ran.
  // A plain read (no function call), so that the session goes on keeping;
  // once it recurs it is kept itself, and left out.
  auto prepared = [&] {
    TResultSet result = Query(*session, "select generic_plans + custom_plans from pg_prepared_statements"
                                         " where statement like '%from odbc_kept where%'"
                                         " and statement not like '%generic_plans%'");
    std::string runs;
    for (const auto& row : result.Rows) runs += TFieldValue(row[0]).AsText() + ";";
    return runs;
  };
  lookUp();
  EXPECT_EQ(prepared(), "3;");

  // Prepared statements outlive a rollback.
  session->BeginTransaction();
  lookUp();
  session->Rollback();
  lookUp();
  EXPECT_EQ(prepared(), "9;");

  // Another session adds a column: the kept plan no longer matches.
  const std::string read = "select * from odbc_kept where id = 2";
  EXPECT_EQ(Answer(*session, read, false), "id int odbc_kept.id#1 key not null\nv text odbc_kept.v#2\n3:2|3:b|\n");
  admin->Execute("alter table odbc_kept add column w int", {}, nullptr);
  EXPECT_EQ(Answer(*session, read, false), Answer(*session, read, true));
  // The same within a transaction, the read its first statement or a later
  // one: the driver takes the failed run back to its own savepoint, and the
  // read is made anew there.
  for (const std::string column : {"x", "y"}) {
    EXPECT_EQ(Answer(*session, read, false), Answer(*session, read, true));  // kept again
    admin->Execute("alter table odbc_kept add column " + column + " int", {}, nullptr);
    session->BeginTransaction();
    if (column == "y") {
      EXPECT_EQ(Scalar(*session, "select v from odbc_kept where id = 3"), "c");
    }
    const std::string kept = Answer(*session, read, false);
    EXPECT_EQ(kept, Answer(*session, read, true)) << "the read first after the change of " << column;
    session->Commit();
  }

  // A reset discards the server's prepared statements.
  session->Execute("set work_mem = '8MB'", {}, nullptr);
  ASSERT_TRUE(session->Reset());
  session->BeginTransaction();
  lookUp();
  session->Commit();
  lookUp();
  EXPECT_EQ(prepared(), "");

  // The server ends the session: it breaks, and the next one prepares anew.
  session = Open();
  lookUp();
  const std::string pid = Scalar(*session, "select pg_backend_pid()");
  admin->Execute("select pg_terminate_backend(" + pid + ")", {}, nullptr);
  EXPECT_THROW(session->Execute("select v from odbc_kept where id = 1", {}, nullptr), EDatabaseError);
  EXPECT_TRUE(session->Broken());
  session = Open();
  lookUp();
  EXPECT_EQ(prepared(), "3;");
  session.reset();
  admin->Execute("drop table odbc_kept", {}, nullptr);
}

// The database goes away and comes back: a server of its own, so that the
// other tests keep theirs.
TEST_F(OdbcSessionTest, ServerRestartBreaksTheSessionAndANewOneWorks) {
  const std::string dir = Dir + "-restart";
  const int port = std::stoi(Port) + 1;
  PostgresScript("start", dir, port);
  struct TStopAtEnd {
    std::string Dir;
    int Port;
    ~TStopAtEnd() { PostgresScript("stop", Dir, Port); }
  } stopAtEnd{dir, port};

  auto session = OpenOdbcSession(Target(std::to_string(port)), 5);
  EXPECT_EQ(Scalar(*session, "select 1"), "1");
  PostgresScript("stop", dir, port);
  EXPECT_THROW(session->Execute("select 1", {}, nullptr), EDatabaseError);
  EXPECT_TRUE(session->Broken());

  EXPECT_THROW(OpenOdbcSession(Target(std::to_string(port)), 2), EDatabaseError);
  PostgresScript("start", dir, port);
  auto again = OpenOdbcSession(Target(std::to_string(port)), 5);
  EXPECT_EQ(Scalar(*again, "select 1"), "1");
  EXPECT_FALSE(again->Broken());
}

}  // namespace
