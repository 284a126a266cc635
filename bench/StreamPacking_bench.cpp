// Packing and unpacking a result-set-sized stream against zlib's own
// one-call compress2/uncompress at level 1 on the same bytes: the ratio shows
// what the packed body's framing and the growing output cost.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>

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

void BM_Pack_Ours(benchmark::State& state) {
  const std::string& sample = SampleStream();
  for (auto _ : state) {
    std::string stream = sample;
    PackStream(stream);
    benchmark::DoNotOptimize(stream.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample.size()));
}

void BM_Pack_Peer(benchmark::State& state) {
  const std::string& sample = SampleStream();
  for (auto _ : state) {
    std::string stream = sample;  // the same copy ours makes of its input
    uLongf size = compressBound(stream.size());
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(stream.data()),
              stream.size(), 1);
    benchmark::DoNotOptimize(packed.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample.size()));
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

BENCHMARK(BM_Pack_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pack_Peer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unpack_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unpack_Peer)->Unit(benchmark::kMillisecond);
