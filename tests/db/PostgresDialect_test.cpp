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
      {"convert(decimal, convert(varchar(10), x))", "cast(cast(x as varchar(10)) as decimal(18,0))"},
      {"convert(varchar(20), coalesce(a, f(b, c)), 120)", "cast(coalesce(a, f(b, c)) as varchar(20))"},
      {"convert(varchar(10), x, 23), convert(char, 12345)", "cast(x as varchar(10)), cast(12345 as char(30))"},
      {"convert(datetime, '2016-03-15') + 1", "cast('2016-03-15' as timestamp) + 1"},
      {"convert(nvarchar(max), n), convert(float, f), convert(decimal(12,2), p)",
       "cast(n as text), cast(f as float), cast(p as decimal(12,2))"},
      // Where a cast would answer otherwise than SQL Server, the server is
      // left to refuse: other styles, integer types (SQL Server truncates),
      // bit, binary types.
      {"convert(varchar(8), d, 112), convert(datetime, '03/04/2016', 103)",
       "convert(varchar(8), d, 112), convert(datetime, '03/04/2016', 103)"},
      {"convert(varchar(10), x, convert(int, '1'))", "convert(varchar(10), x, convert(int, '1'))"},
      {"convert(int, 2.5), convert(bit, 2), convert(image, b)", "convert(int, 2.5), convert(bit, 2), convert(image, b)"},
      {"convert(varchar(20), convert(varchar(8), d, 112))", "cast(convert(varchar(8), d, 112) as varchar(20))"},
      // What is no SQL Server convert stays as it is.
      {"select 'convert(int, 1)', [convert(int,2)] -- convert(int, 3)\n/* convert(int,4) */ from t",
       "select 'convert(int, 1)', [convert(int,2)] -- convert(int, 3)\n/* convert(int,4) */ from t"},
      {"select convert(data, 'UTF8', 'LATIN1') from t", "select convert(data, 'UTF8', 'LATIN1') from t"},
      {"select myconvert(int, 1), convert_to('a', 'UTF8')", "select myconvert(int, 1), convert_to('a', 'UTF8')"},
      {"select convert(int", "select convert(int"},
      {"select 1", "select 1"},
      // A double-byte name whose second byte is "[" (昜).
      {"select a as 昜, convert(varchar(7),d,121) from [名]]昜]",
       "select a as 昜, cast(d as varchar(7)) from [名]]昜]"},
  };
  for (const auto& each : cases) EXPECT_EQ(ConvertCallsAsCasts(each.Sql), each.Expected) << each.Sql;
}
