#include "net/StreamPacking.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

#include "net/StreamErrors.h"

namespace {
constexpr size_t kLengthSize = 8;
constexpr size_t kInflateChunk = 64 * 1024;
constexpr unsigned kMaxDeflateRatio = 1032;
}  // namespace

void PackStream(std::string& stream) {
  if (stream.empty()) return;
  uLongf packedSize = compressBound(stream.size());
  std::string packed(kLengthSize + packedSize, '\0');
  uint64_t length = stream.size();
  for (size_t i = 0; i < kLengthSize; ++i) packed[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  int result = compress2(reinterpret_cast<Bytef*>(packed.data() + kLengthSize), &packedSize,
                         reinterpret_cast<const Bytef*>(stream.data()), stream.size(), 1);
  if (result != Z_OK) throw EStreamError("Packing failed: " + std::string(zError(result)));
  packed.resize(kLengthSize + packedSize);
  stream.swap(packed);
}

void UnpackStream(std::string& stream) {
  if (stream.empty()) return;
  if (stream.size() < kLengthSize) throw EStreamError("Packed stream too short");
  uint32_t wanted = 0;
  for (size_t i = 0; i < 4; ++i) wanted |= static_cast<uint32_t>(static_cast<unsigned char>(stream[i])) << (8 * i);

  z_stream inflater{};
  if (inflateInit(&inflater) != Z_OK) throw EStreamError("Unpacking failed: out of memory");
  inflater.next_in = reinterpret_cast<Bytef*>(stream.data() + kLengthSize);
  inflater.avail_in = static_cast<uInt>(stream.size() - kLengthSize);

  // Deflate cannot expand data more than about 1032 times, so the output can
  // be reserved up to what this input could really yield, and never to a
  // false claim beyond that.
  std::string unpacked;
  unpacked.reserve(std::min<uint64_t>(wanted, uint64_t{kMaxDeflateRatio} * inflater.avail_in));
  int result = Z_OK;
  while (unpacked.size() < wanted && result == Z_OK) {
    const size_t have = unpacked.size();
    const size_t room = std::min<size_t>(kInflateChunk, wanted - have);
    unpacked.resize(have + room);
    inflater.next_out = reinterpret_cast<Bytef*>(unpacked.data() + have);
    inflater.avail_out = static_cast<uInt>(room);
    result = inflate(&inflater, Z_NO_FLUSH);
    unpacked.resize(have + room - inflater.avail_out);
    // Z_BUF_ERROR: no progress possible, the input ran out early.
    if (result == Z_BUF_ERROR) break;
  }
  inflateEnd(&inflater);
  if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
    throw EStreamError("Packed stream damaged: " + std::string(zError(result)));
  }
  if (unpacked.size() < wanted) throw EStreamError("Packed stream cut short");
  stream.swap(unpacked);
}
