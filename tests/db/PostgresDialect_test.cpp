#include "db/PostgresDialect.h"

#include <gtest/gtest.h>

TEST(PostgresDialect, ConvertCallsBecomeCasts) {
  const struct {
    const char* Sql;
    const char* Expected;
  } cases[] = {
      // The dealer transfer's monthly sums.
      {"select convert(varchar(7),A.OperDate,121) as OperDate from t A group by A.CustID,convert(varchar(7),OperDate,121) ",
       "select cast(A.OperDate as varchar(7)) as OperDate from t A group by A.CustID,cast(OperDate as varchar(7)) "},
      {"CONVERT( VARCHAR ( 7 ) , d , 121 )", "cast(d  as varchar(7))"},
      {"convert(int, convert(varchar(10), x))", "cast(cast(x as varchar(10)) as int)"},
      {"convert(varchar(20), coalesce(a, f(b, c)), 120)", "cast(coalesce(a, f(b, c)) as varchar(20))"},
      {"convert(varchar(10), x, convert(int, '1'))", "cast(x as varchar(10))"},
      {"convert(datetime, '2016-03-15') + 1", "cast('2016-03-15' as timestamp) + 1"},
      {"convert(nvarchar(max), n), convert(image, b), convert(decimal(12,2), p)",
       "cast(n as text), cast(b as bytea), cast(p as decimal(12,2))"},
      // What is no SQL Server convert stays as it is.
      {"select 'convert(int, 1)', [convert(int,2)] -- convert(int, 3)\n/* convert(int,4) */ from t",
       "select 'convert(int, 1)', [convert(int,2)] -- convert(int, 3)\n/* convert(int,4) */ from t"},
      {"select convert(data, 'UTF8', 'LATIN1') from t", "select convert(data, 'UTF8', 'LATIN1') from t"},
      {"select myconvert(int, 1), convert_to('a', 'UTF8')", "select myconvert(int, 1), convert_to('a', 'UTF8')"},
      {"select convert(int", "select convert(int"},
      {"select 1", "select 1"},
  };
  for (const auto& each : cases) EXPECT_EQ(ConvertCallsAsCasts(each.Sql), each.Expected) << each.Sql;
}
