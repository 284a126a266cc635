// Packing and unpacking against zlib's own one-call compress2/uncompress at
// level 1 on the same bytes: a 4 MiB result set, and the ADTG image of a
// one-row lookup as the service sends it for each lookup. The packed sizes
// are counted too (packed_bytes).
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <string>

#include "db/DbHelpers.h"
#include "db/TDbConnection.h"
#include "db/TDbQuery.h"
#include "net/StreamPacking.h"

namespace {

// Rows of a typical result set: codes, names, amounts and dates as text.
const std::string& SampleStream() {
  static const std::string sample = [] {
    std::string data;
    for (int row = 0; data.size() < (4u << 20); ++row) {
      data += "P" + std::to_string(100000 + row) + "\t" + "\xB2\xCD\xD2\xFB\xB7\xFE\xCE\xF1" +
              std::to_string(row % 97) + "\t" + std::to_string(row * 13 % 10007) + "." +
              std::to_string(row % 100) + "\t2026-12-" + std::to_string(10 + row % 20) + " 12:" +
              std::to_string(10 + row % 50) + ":00\n";
    }
    return data;
  }();
  return sample;
}

// The ADTG image of one row of the service benchmark's goods table (an int
// key, two ints, an 84-character filler), made by the data module's helper
// from an embedded database.
const std::string& LookupImage() {
  static const std::string image = [] {
    char folder[] = "/tmp/packing-bench.XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    const std::string file = std::string(folder) + "/goods.mdb";
    CreateAccessDb(file, "");
    TDbConnection connection;
    connection.ConnectionString = BuildJetConnStr(file, "", false);
    connection.Execute("create table bench_goods(id int primary key, bid int, abalance int, filler char(84))");
    connection.Execute("insert into bench_goods values(41703, 1, 0, 'goods 41703')");
    TDbQuery query;
    query.Connection = &connection;
    query.SQL = "select * from bench_goods where id = 41703";
    query.Open();
    std::string stream;
    if (!SaveRecordsetToStream(&query, stream)) std::abort();
    query.Close();
    connection.Close();
    std::system(("rm -rf " + std::string(folder)).c_str());
    return stream;
  }();
  return image;
}

std::string ZlibLevel1(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(), 1);
  packed.resize(size);
  return packed;
}

void BM_PackLookupImage_Ours(benchmark::State& state) {
  const std::string& image = LookupImage();
  std::string stream;
  for (auto _ : state) {
    stream = image;
    PackStream(stream);
    benchmark::DoNotOptimize(stream.data());
  }
  state.counters["packed_bytes"] = static_cast<double>(stream.size() - 8);
  state.counters["image_bytes"] = static_cast<double>(image.size());
}

// zlib at level 1 with one state reset for each image, as a server that
// keeps its deflate states packs.
void BM_PackLookupImage_Peer(benchmark::State& state) {
  const std::string& image = LookupImage();
  z_stream deflating{};
  deflateInit(&deflating, 1);
  std::string packed;
  for (auto _ : state) {
    std::string stream = image;  // the same copy ours makes of its input
    deflateReset(&deflating);
    packed.assign(deflateBound(&deflating, stream.size()), '\0');
    deflating.next_in = reinterpret_cast<Bytef*>(stream.data());
    deflating.avail_in = static_cast<uInt>(stream.size());
    deflating.next_out = reinterpret_cast<Bytef*>(packed.data());
    deflating.avail_out = static_cast<uInt>(packed.size());
    deflate(&deflating, Z_FINISH);
    packed.resize(deflating.total_out);
    benchmark::DoNotOptimize(packed.data());
  }
  deflateEnd(&deflating);
  state.counters["packed_bytes"] = static_cast<double>(packed.size());
}

void BM_Pack_Ours(benchmark::State& state) {
  const std::string& sample = SampleStream();
  std::string stream;
  for (auto _ : state) {
    stream = sample;
    PackStream(stream);
    benchmark::DoNotOptimize(stream.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample.size()));
  state.counters["packed_bytes"] = static_cast<double>(stream.size() - 8);
}

void BM_Pack_Peer(benchmark::State& state) {
  const std::string& sample = SampleStream();
  std::string packed;
  for (auto _ : state) {
    std::string stream = sample;  // the same copy ours makes of its input
    packed = ZlibLevel1(stream);
    benchmark::DoNotOptimize(packed.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample.size()));
  state.counters["packed_bytes"] = static_cast<double>(packed.size());
}

void BM_Unpack_Ours(benchmark::State& state) {
  std::string packed = SampleStream();
  PackStream(packed);
  for (auto _ : state) {
    std::string stream = packed;
    UnpackStream(stream);
    benchmark::DoNotOptimize(stream.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * SampleStream().size()));
}

void BM_Unpack_Peer(benchmark::State& state) {
  std::string packed = SampleStream();
  PackStream(packed);
  const size_t size = SampleStream().size();
  for (auto _ : state) {
    std::string stream = packed;
    std::string unpacked(size, '\0');
    uLongf length = size;
    uncompress(reinterpret_cast<Bytef*>(unpacked.data()), &length,
               reinterpret_cast<const Bytef*>(stream.data() + 8), stream.size() - 8);
    benchmark::DoNotOptimize(unpacked.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

}  // namespace

BENCHMARK(BM_PackLookupImage_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PackLookupImage_Peer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pack_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pack_Peer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unpack_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unpack_Peer)->Unit(benchmark::kMillisecond);
