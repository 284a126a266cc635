/*
 * Checks ShapeStatement, which swaps a statement's plain literals for ? placeholders and collects
 * their values, and then checks that shaping never changes what a session answers. The first test
 * runs a table of cases for both engine kinds, where an empty expected shape means ShapeStatement
 * must return false. ShapedAnswersTest builds two files from the same statements and gives each
 * its own session. Every statement runs on both: on the first with no parameters, so the session
 * may shape it, and on the second with a one-item list, so it runs as written. The two answers
 * must match byte for byte.
 */
#include "db/StatementShape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adtg/AdtgWriter.h"
#include "db/EDatabaseError.h"
#include "db/SqliteSession.h"
#include "tests/common/TTempDir.h"

namespace {

// The values of a shape as "i:5|t:abc".
std::string ValuesText(const TStatementShape& shape) {
  // Integer values get the prefix "i:" and every other kind "t:", so a number and a text of the
  // same digits stay apart: "where a = 7 and b = '7'" gives "i:7|t:7".
  std::string text;
  for (const TFieldValue& value : shape.Values) {
    // The separator goes before every value but the first, so a shape with no values gives an
    // empty string.
    if (!text.empty()) text += '|';
    text += value.Kind == TFieldValue::Integer ? "i:" : "t:";
    text += value.AsText();
  }
  return text;
}

// The engine reads a statement only up to a NUL byte.
const std::string kTextWithNul("select id from goods where code = 'A\0' or id = 2", 48);

}  // namespace

// The engine kind changes what may be taken out: for the Postgres engine, quoted texts stay in the
// statement and only plain integers become placeholders, as the third case shows.
TEST(StatementShape, TakesOutTheValuesThatBindingGivesTheSame) {
  constexpr EShapeEngine embedded = EShapeEngine::Embedded;
  constexpr EShapeEngine postgres = EShapeEngine::Postgres;
  // Each case pairs a statement and engine with the shape text and the ValuesText form of the
  // values that ShapeStatement must produce.
  const struct {
    std::string sql;
    EShapeEngine engine;
    const char* shape;  // "" when the statement is left as it is
    // Empty, like shape, when the statement is to be left as it is.
    const char* values;
  } cases[] = {
      {"select * from t where id = 42", embedded, "select * from t where id = ?", "i:42"},
      {"SELECT a FROM t WHERE b='it''s' AND c=-7", embedded, "SELECT a FROM t WHERE b=? AND c=-?", "t:it's|i:7"},
      {"select a from t where b = 'x' and c = 3", postgres, "select a from t where b = 'x' and c = ?", "i:3"},
      {"select a from t where b = '\xC4\xE3\xBA\xC3'", embedded, "select a from t where b = ?", "t:\xC4\xE3\xBA\xC3"},
      // The select list, ORDER BY and GROUP BY (with HAVING) keep theirs;
      // a subquery's select list too, and its other clauses lose theirs.
      {"select 5, 'a', f(1) from t where x in (1, 2) order by 1", embedded,
       "select 5, 'a', f(1) from t where x in (?, ?) order by 1", "i:1|i:2"},
      {"select a, count(*) from t where b > 0 group by a having count(*) > 1", embedded,
       "select a, count(*) from t where b > ? group by a having count(*) > 1", "i:0"},
      {"select * from (select a, 7 as s from t where b = 8) q where (select 9 from u where v = 10) = 11", embedded,
       "select * from (select a, 7 as s from t where b = ?) q where (select 9 from u where v = ?) = ?",
       "i:8|i:10|i:11"},
      {"select (select max(p) from t where id = 5) from u where w = 6", embedded,
       "select (select max(p) from t where id = 5) from u where w = ?", "i:6"},
      {"select a from t where b = 1 union select c from u where d = 2", embedded,
       "select a from t where b = ? union select c from u where d = ?", "i:1|i:2"},
      // "is distinct from" compares within the select list.
      {"select a, b is distinct from 2, 'x' from t where c is not distinct from 3", embedded,
       "select a, b is distinct from 2, 'x' from t where c is not distinct from ?", "i:3"},
      // PostgreSQL reads a negated 2147483648 as one int4, which the number
      // alone is not.
      {"select a from t where b = -2147483648 and c = - 2147483648 and d = 2147483648 and e = -7", postgres,
       "select a from t where b = -2147483648 and c = - 2147483648 and d = ? and e = -?", "i:2147483648|i:7"},
      // Numbers with a fraction or an exponent, long ones and prefixed texts
      // stay; comments, quoted names and trailing ";" are kept as they are.
      {"select a from t where b = 1.5 and c = 2e3 and d = .5 and e = 1", embedded,
       "select a from t where b = 1.5 and c = 2e3 and d = .5 and e = ?", "i:1"},
      {"select a from t where b = 1234567890123456789 and c = 123456789012345678", embedded,
       "select a from t where b = 1234567890123456789 and c = ?", "i:123456789012345678"},
      {"select a from t where b = N'x' and c = X'00' and d = 'y'", embedded,
       "select a from t where b = N'x' and c = X'00' and d = ?", "t:y"},
      {"select [a 1] from \"t 2\" where `c 3` = 4 -- 5\n and /* 6 */ d = 7;  ", embedded,
       "select [a 1] from \"t 2\" where `c 3` = ? -- 5\n and /* 6 */ d = ?;  ", "i:4|i:7"},
      {"insert into t (a, b) values (1, 'x'), (2, 'y')", embedded, "insert into t (a, b) values (?, ?), (?, ?)",
       "i:1|t:x|i:2|t:y"},
      {"update t set a = 'z', b = b + 1 where c = 3", embedded, "update t set a = ?, b = b + ? where c = ?",
       "t:z|i:1|i:3"},
      {"delete from t where a = 9 returning a, 1", embedded, "delete from t where a = ? returning a, 1", "i:9"},
      // The embedded engine reads a byte at a time, so a double-byte
      // character's "[" opens a quoted name there; PostgreSQL reads the
      // character whole.
      {"select a from t where b = 1 and \x95[c = 2]", embedded, "select a from t where b = ? and \x95[c = 2]", "i:1"},
      {"select a from t where b = 1 and \x95[c = 2]", postgres, "select a from t where b = ? and \x95[c = ?]",
       "i:1|i:2"},
      {"select a from t \xA1;where b = 1", embedded, "", ""},
      // Left as they are.
      {"select a from t", embedded, "", ""},
      {"create table t (a varchar(10) default 'x')", embedded, "", ""},
      {"with q as (select 1) select * from q where 2 = 2", embedded, "", ""},
      {"select a from t where b = 1; select 2", embedded, "", ""},
      {"select a from t where b = @p and c = 1", embedded, "", ""},
      {"select a from t where@p is null and c = 1", embedded, "", ""},
      {"select a from t where#p is null and c = 1", embedded, "", ""},
      {"select a from t where b = :p and c = 1", embedded, "", ""},
      {"select a from t where b = ? and c = 1", embedded, "", ""},
      {"select a from t where b = $1 and c = 1", embedded, "", ""},
      {"select a from t where b = convert(varchar(10), 5)", embedded, "", ""},
      {"select a from t where b = cast(c as decimal(10, 2)) and d = 1", embedded, "", ""},
      {"select a into u from t where b = 1", embedded, "", ""},
      {"select a from t where b = 'unclosed", embedded, "", ""},
      {"select a from t where b = 1 and [c = 2", embedded, "", ""},
      {"select a from t where b = 1x", embedded, "", ""},
      {"select a from t where b = 0x1F", embedded, "", ""},
      {"select a from t where (b = 1", embedded, "", ""},
      {"select a from t where b = 1)", embedded, "", ""},
      {"select a from t where b = {fn ucase('x')} and c = 1", embedded, "", ""},
      {kTextWithNul, embedded, "", ""},
      {std::string("select a from t where b = 'x\0' and c = 1", 40), embedded, "", ""},
      {"select a from t where b = 1 /* /* nested */ c = 2 */", embedded, "", ""},
      // For an engine that reads escapes in texts, a backslash anywhere
      // could move where a text ends.
      {"select a from t where b = E'x\\' and c = 1 --' and d = 2", postgres, "", ""},
      {"select a from t where b::int = 1", postgres, "", ""},
  };
  // A fresh shape per case, so nothing from an earlier case can leak into the values compared.
  for (const auto& c : cases) {
    TStatementShape shape;
    // When the result is false, whatever shape holds is ignored and compared as empty, so a case
    // expecting "" fails only if ShapeStatement reports that it shaped.
    const bool shaped = ShapeStatement(c.sql, c.engine, shape);
    // For "SELECT a FROM t WHERE b='it''s' AND c=-7" the doubled quote is read back as one, and
    // the minus stays in the text as an operator, so the shape ends "c=-?" and the values read
    // "t:it's|i:7".
    EXPECT_EQ(shaped ? shape.Text : std::string(), c.shape) << c.sql;
    EXPECT_EQ(shaped ? ValuesText(shape) : std::string(), c.values) << c.sql;
  }
}

namespace {

// Two copies of one embedded database: statements run on one as they come
// (shaped where they can be), on the other with a parameter list, which the
// session never shapes; both must answer alike, row for row and byte for byte.
class ShapedAnswersTest : public ::testing::Test {
 protected:
  // Both files are created and filled by the same statements in the same order, so a difference in
  // any later answer can come only from how the statement was run.
  void SetUp() override {
    for (const char* name : {"shaped.mdb", "plain.mdb"}) {
      const std::string file = (Folder.Path() / name).string();
      CreateEmbeddedDatabase(file, "");
      TConnectionTarget target;
      target.FilePath = file;
      target.Catalog = "hq";
      // Sessions[0] belongs to shaped.mdb and Sessions[1] to plain.mdb, by the order of the name
      // list; ExpectSameAnswers relies on that order.
      Sessions.push_back(std::make_unique<TSqliteSession>(target));
    }
    // The rows mix kinds on purpose: code holds '5' as text, note holds '12' and '7', raw has no
    // declared type and holds 5, '5' and 2.5, and row 4 is mostly NULL, so a bound value that
    // compared unlike its literal would pick other rows.
    for (const char* sql : {
             "create table goods (id int primary key, code varchar(20), name varchar(40), price decimal(12,2), "
             "qty int, d datetime, note text, raw)",
             "insert into goods values (1, 'A001', '\xC6\xBB\xB9\xFB', 3.5, 2, '2024-01-05 10:00:00', '12', 5)",
             "insert into goods values (2, '5', 'pear', 12.5, 0, '2024-02-01 00:00:00', 'x', '5')",
             "insert into goods values (3, 'a002', 'it''s', 100, 7, '2023-12-31 23:59:59', null, 2.5)",
             "insert into goods values (4, 'B7', null, null, null, null, '7', null)",
         }) {
      // Set-up statements run with an empty parameter list on both sessions; only the statements
      // under test are run in two ways.
      for (auto& session : Sessions) session->Execute(sql, {}, nullptr);
    }
  }

  // The reply image of sql, or its error.
  static std::string Answer(TSqliteSession& session, const std::string& sql, bool shapes) {
    // A non-empty list is what matters here, not its content: with it, the second session runs the
    // text exactly as written.
    const std::vector<TDbParameter> parameters = shapes ? std::vector<TDbParameter>{}
                                                        : std::vector<TDbParameter>{{"unused", {}}};
    try {
      TResultSet result;
      session.Execute(sql, parameters, &result);
      // A statement that returns no columns, such as an insert, update or delete, answers "no
      // rows", so writes compare only by success or failure; their effects show in the closing
      // select of the write test.
      return result.Columns.empty() ? std::string("no rows") : WriteAdtg(result);
    } catch (const EDatabaseError& error) {
      // Errors are part of the answer, so both sessions must fail on the same statements and with
      // the same message text.
      return std::string("error: ") + error.what();
    }
  }

  void ExpectSameAnswers(const std::vector<std::string>& statements) {
    // Each list runs twice; the second round meets statements both sessions have already run once,
    // and for writes it meets the rows that the first round changed.
    for (int round = 0; round < 2; ++round) {
      for (const std::string& sql : statements) {
        const std::string shaped = Answer(*Sessions[0], sql, true);
        const std::string plain = Answer(*Sessions[1], sql, false);
        // EXPECT_TRUE on == rather than EXPECT_EQ keeps the binary reply images out of the failure
        // message, which names only the statement.
        EXPECT_TRUE(shaped == plain) << sql;
      }
    }
  }

  TTempDir Folder;
  std::vector<std::unique_ptr<TSqliteSession>> Sessions;
};

}  // namespace

// The statements probe where a bound value could act unlike its literal: column affinity on either
// side of "=", collation, NULL rows, a number too large for 64 bits, and texts the shaper must
// leave alone.
TEST_F(ShapedAnswersTest, ReadsAnswerAsTheirTextsDo) {
  ExpectSameAnswers({
      "select * from goods where id = 3",
      "select * from goods where id = 4",
      "select name, price from goods where code = 'A001'",
      "select name, price from goods where code = 'B7'",
      // Comparisons follow the column's affinity, as with the literal.
      "select id from goods where code = 5",
      "select id from goods where code = '5'",
      "select id from goods where qty = '7'",
      "select id from goods where '7' = qty",
      "select id from goods where note = 12",
      "select id from goods where raw = 5",
      "select id from goods where raw = '5'",
      "select id, 5, 'x', qty * 2 from goods where id in (1, 2, 3) order by 1",
      "select id from goods where qty > 1 and price < 100.5",
      "select count(*) from goods where name like '%\xB9\xFB%'",
      "select id from goods where code like 'a%'",
      "select id from goods where code between 'A' and 'B'",
      "select id from goods where d >= '2024-01-01' and d < '2024-02-01'",
      "select id from goods where d = '2024-01-05 10:00:00'",
      "select sum(qty), avg(qty), max(price), min(d) from goods where qty <> 9",
      "select avg(qty) from goods where qty > 0",
      "select code, sum(qty) from goods group by code having sum(qty) > 1",
      "select * from (select id, name, 7 as seven from goods where qty = 7) s where id > 1",
      "select * from goods where id = (select max(id) from goods where qty < 10)",
      "select name || 'x' as n from goods where id = 2",
      "select case when qty > 1 then 'many' else 'few' end from goods where id = 1",
      "select id from goods where id = -1 or qty = -0",
      "select id from goods where id = 99999999999999999999",
      "select id from goods limit 2 offset 1",
      "select id from goods where qty = 2 -- 5",
      "select id from goods /* 5 */ where qty = 2;",
      "select * from goods where id = 1 + 1",
      "select id from goods where code = 'A001' collate nocase",
      "select id from goods where code = 'a001' collate nocase",
      "select typeof(?1) from goods where id = 1",
      "select id from goods where@x is null and qty = 2",
      "select id from goods where not#x is not null or qty = 7",
      "select id, qty is distinct from 2, 'lit', 5 from goods where id < 3",
      // What the engine takes only as a literal, or refuses, answers the
      // same way: its error, or the statement as written.
      "select * from 'goods' where id = 1",
      "select * from goods where id = 'unclosed",
      "select * from goods where id = N'1'",
      "select * from goods where nosuch = 1",
      "select * from goods where id = 1; select 2",
      "select * from goods where id = 1 1",
      kTextWithNul,
      "select id from goods g\xA1;where id = 2",
  });
}

// In the second round, the insert of id 10 meets the row that the first round made and must fail
// with the same duplicate-key error on both files, and the delete of id 11 finds nothing. The
// closing select of the whole table shows that both files changed alike.
TEST_F(ShapedAnswersTest, WritesChangeWhatTheirTextsChange) {
  ExpectSameAnswers({
      "insert into goods (id, code, name, qty) values (10, 'W1', 'w', 1)",
      "insert into goods (id, code, name, qty) values (11, 'W2', '\xD0\xC2', 2)",
      "insert into goods ('id', 'code') values (12, 'Q')",
      "insert into goods (id, code) values (10, 'duplicate')",
      "update goods set qty = qty + 1, note = 'n' where id = 2",
      "update goods set qty = qty + 5 where code = '5'",
      "delete from goods where id = 11",
      "select * from goods order by id",
  });
}
