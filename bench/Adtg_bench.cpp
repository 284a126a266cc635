// A 10-column, 10 000-row result read from the embedded engine and persisted
// as an ADTG image, as command 2 does. The ceiling is SQLite's own step loop
// reading every value of the same rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>

#include "db/DbHelpers.h"
#include "db/TSessionPool.h"

namespace {

// kRows sets both how many rows the table gets and how many each iteration is credited with, so
// the items rate is rows per second on both sides.
constexpr int kRows = 10000;
const char kQuery[] =
    "select code, name, spec, unit, price, cost, qty, amount, created, memo from tbl_goods";

// Function-local static: the database is built once per process and shared by both benchmarks.
// Removing the file first makes each process start fresh instead of reusing rows from an earlier
// run.
const std::string& BenchDatabase() {
  static const std::string file = [] {
    const std::string path = (std::filesystem::temp_directory_path() / "hubsvc-bench-adtg.mdb").string();
    std::filesystem::remove(path);
    CreateAccessDb(path, "");
    TDbConnection connection;
    connection.ConnectionString = BuildJetConnStr(path, "", false);
    connection.Execute(
        "create table tbl_goods(code varchar(20) primary key, name varchar(40), spec varchar(20), unit char(4),"
        " price money, cost decimal(12,2), qty int, amount float, created datetime, memo varchar(100))");
    connection.BeginTrans();
    for (int row = 0; row < kRows; ++row) {
      const std::string n = std::to_string(row);
      // For row 100 this inserts code 'P100', price 3.5 (100 % 97 = 3), cost 11.25 (100 % 89 =
      // 11), qty 100 and amount 150.000000, the std::to_string form of 150.0.
      connection.Execute("insert into tbl_goods values('P" + n + "','商品" + n + "','500g','袋'," +
                         std::to_string(row % 97) + ".5," + std::to_string(row % 89) + ".25," +
                         std::to_string(row % 1000) + "," + std::to_string(row * 1.5) +
                         ",'2026-12-12 10:30:00.000','备注 " + n + "')");
    }
    connection.CommitTrans();
    return path;
  }();
  return file;
}

void BM_AdtgPersist_Ours(benchmark::State& state) {
  TDbConnection connection;
  connection.ConnectionString = BuildJetConnStr(BenchDatabase(), "", false);
  TDbQuery query;
  query.Connection = &connection;
  query.SQL = kQuery;
  std::string stream;
  for (auto _ : state) {
    // The query is reopened on each pass, so the timing covers reading the rows as well as writing
    // the image.
    query.Open();
    if (!SaveRecordsetToStream(&query, stream)) state.SkipWithError("save failed");
    benchmark::DoNotOptimize(stream.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  connection.Close();
  // Empties the shared session pool once the connection is closed, so the other benchmark starts
  // without sessions from this one.
  TSessionPool::Instance().Clear();
}

void BM_AdtgPersist_Peer(benchmark::State& state) {
  sqlite3* database = nullptr;
  sqlite3_open_v2(BenchDatabase().c_str(), &database, SQLITE_OPEN_READONLY, nullptr);
  for (auto _ : state) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(database, kQuery, -1, &statement, nullptr);
    int64_t bytes = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      // The 10 columns are those of kQuery. Summing the byte counts and passing the total to
      // DoNotOptimize keeps the reading loop from being optimized away.
      for (int column = 0; column < 10; ++column) {
        benchmark::DoNotOptimize(sqlite3_column_text(statement, column));
        bytes += sqlite3_column_bytes(statement, column);
      }
    }
    sqlite3_finalize(statement);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  sqlite3_close_v2(database);
}

}  // namespace

BENCHMARK(BM_AdtgPersist_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdtgPersist_Peer)->Unit(benchmark::kMillisecond);
