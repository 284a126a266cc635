// The cycle every operation of the service goes through on the embedded
// engine: borrow a query with its connection, test it with "select 1 ",
// return both. The peer is the bare open and close of a pooled session that
// the cycle cannot do without.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "service/TRmSvrDm.h"
#include "db/DbHelpers.h"
#include "db/TSessionPool.h"

namespace {

std::string BenchFile(const char* name) {
  const auto path = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove(path);
  return path.string();
}

void BM_BorrowCheckReturn_Ours(benchmark::State& state) {
  TRmSvrDm dataModule;
  TSvrInfo info;
  info.DbInfo.DbType = "Access";
  info.DbInfo.DbName = BenchFile("hubsvc-bench-pool.mdb");
  info.SvrKind = "Hubsvc";
  if (dataModule.OpenDatabase(info) != "OK") state.SkipWithError("cannot open the database");
  for (auto _ : state) {
    TBorrowedQuery query = dataModule.BorrowQuery();
    benchmark::DoNotOptimize(dataModule.CheckConnection(*query->Connection));
    query.Return();
  }
  TSessionPool::Instance().Clear();
}

void BM_BorrowCheckReturn_Peer(benchmark::State& state) {
  const std::string file = BenchFile("hubsvc-bench-session.mdb");
  CreateAccessDb(file, "");
  TDbConnection connection;
  connection.ConnectionString = BuildJetConnStr(file, "", false);
  for (auto _ : state) {
    connection.Open();
    connection.Close();
  }
  TSessionPool::Instance().Clear();
}

}  // namespace

BENCHMARK(BM_BorrowCheckReturn_Ours);
BENCHMARK(BM_BorrowCheckReturn_Peer);
