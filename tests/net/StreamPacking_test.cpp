#include "net/StreamPacking.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include "net/StreamErrors.h"
#include "tests/common/TAddressSpaceLimit.h"

namespace {

std::string Sample(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31) ^ (i >> 9));
  return data;
}

}  // namespace

TEST(StreamPacking, PackedBodyLayout) {
  std::string stream = "abc";
  PackStream(stream);
  ASSERT_GE(stream.size(), 10u);
  EXPECT_EQ(stream.substr(0, 10), std::string("\x03\x00\x00\x00\x00\x00\x00\x00\x78\x01", 10));
}

TEST(StreamPacking, RoundTripsEverySize) {
  for (size_t size : {size_t{1}, size_t{3}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{3000000}}) {
    const std::string original = Sample(size);
    std::string stream = original;
    PackStream(stream);
    UnpackStream(stream);
    EXPECT_TRUE(stream == original) << size;
  }
}

// Packings on many threads at once share the process's compressors: each
// body must be a zlib stream with the fastest level's header that zlib, the
// peers' inflater, turns back into its own input, however the compressors
// pass from thread to thread.
TEST(StreamPacking, ConcurrentPackingsInflateWithZlib) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong = 0;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int round = 0; round < 40; ++round) {
        const std::string original = Sample(static_cast<size_t>(300 + t * 977 + round * 131));
        std::string stream = original;
        PackStream(stream);
        std::string inflated(original.size() + 1, '\0');
        uLongf size = inflated.size();
        const int result = uncompress(reinterpret_cast<Bytef*>(inflated.data()), &size,
                                      reinterpret_cast<const Bytef*>(stream.data() + 8), stream.size() - 8);
        inflated.resize(size);
        if (result != Z_OK || inflated != original || stream.compare(8, 2, "\x78\x01") != 0) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

// What zlib makes of a stream at level 1 unpacks too, also when it yields
// more than the length announces: the announced bytes are the stream.
TEST(StreamPacking, ZlibsStreamsUnpack) {
  const std::string original = Sample(200000);
  std::string deflated(compressBound(original.size()), '\0');
  uLongf size = deflated.size();
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(deflated.data()), &size,
                      reinterpret_cast<const Bytef*>(original.data()), original.size(), 1),
            Z_OK);
  deflated.resize(size);
  const auto body = [&](uint32_t length) {
    std::string stream(8, '\0');
    for (size_t i = 0; i < 4; ++i) stream[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return stream + deflated;
  };
  std::string whole = body(static_cast<uint32_t>(original.size()));
  UnpackStream(whole);
  EXPECT_TRUE(whole == original);
  std::string understated = body(1000);
  UnpackStream(understated);
  EXPECT_TRUE(understated == original.substr(0, 1000));
}

TEST(StreamPacking, EmptyStreamStaysEmpty) {
  std::string stream;
  PackStream(stream);
  EXPECT_TRUE(stream.empty());
  UnpackStream(stream);
  EXPECT_TRUE(stream.empty());
}

TEST(StreamPacking, DamagedBodiesRaise) {
  std::string packed = Sample(100000);
  PackStream(packed);

  std::string cut = packed.substr(0, packed.size() / 2);
  EXPECT_THROW(UnpackStream(cut), EStreamError);

  std::string shortBody = packed.substr(0, 7);
  EXPECT_THROW(UnpackStream(shortBody), EStreamError);

  std::string garbled = packed;
  garbled[8] = 0x11;  // not a zlib header
  EXPECT_THROW(UnpackStream(garbled), EStreamError);

  // A length larger than the data yields: fewer bytes than announced.
  std::string overstated = packed;
  overstated[0] = static_cast<char>(overstated[0] + 1);
  EXPECT_THROW(UnpackStream(overstated), EStreamError);

  // The failed stream is left as it was.
  EXPECT_EQ(cut, packed.substr(0, packed.size() / 2));
}

TEST(StreamPacking, OnlyTheLow32BitsOfTheLengthCount) {
  std::string stream = "hello";
  PackStream(stream);
  stream[4] = 0x7F;  // high half of the 8-byte length
  UnpackStream(stream);
  EXPECT_EQ(stream, "hello");
}

// A body of some 20 bytes that announces 4 GiB must fail cheaply: under a cap of
// 256 MiB more address space, sizing the output to the claim would throw
// bad_alloc instead of the stream error.
TEST(StreamPacking, FalseHugeLengthFailsWithoutAllocatingIt) {
  std::string stream = "abcd";
  PackStream(stream);
  ASSERT_LE(stream.size(), 32u);
  for (int i = 0; i < 4; ++i) stream[i] = '\xFF';
  TAddressSpaceLimit cap(256u << 20);
  EXPECT_THROW(UnpackStream(stream), EStreamError);
}
