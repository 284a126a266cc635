#include "net/StreamPacking.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "net/StreamErrors.h"
#include "platform/TMutex.h"

namespace {
constexpr size_t kLengthSize = 8;
constexpr size_t kInflateChunk = 64 * 1024;
constexpr unsigned kMaxDeflateRatio = 1032;

// libdeflate's compressor at its fastest level, whose zlib streams begin
// 78 01 as the frame wants. Making one for every reply would cost more than
// compressing a small result set.
class TCompressor {
 public:
  TCompressor() : Handle(libdeflate_alloc_compressor(1)) {}
  ~TCompressor() { libdeflate_free_compressor(Handle); }
  TCompressor(const TCompressor&) = delete;
  TCompressor& operator=(const TCompressor&) = delete;

  libdeflate_compressor* Get() const { return Handle; }

 private:
  libdeflate_compressor* const Handle;  // null when out of memory
};

class TDecompressor {
 public:
  TDecompressor() : Handle(libdeflate_alloc_decompressor()) {}
  ~TDecompressor() { libdeflate_free_decompressor(Handle); }
  TDecompressor(const TDecompressor&) = delete;
  TDecompressor& operator=(const TDecompressor&) = delete;

  libdeflate_decompressor* Get() const { return Handle; }

 private:
  libdeflate_decompressor* const Handle;  // null when out of memory
};

// zlib's inflater, for the streams libdeflate does not take whole: one that
// yields more than its length announces (of which the announced bytes are
// kept), and damaged ones, whose failure it names.
class TInflater {
 public:
  TInflater() { Ready = inflateInit(&Stream) == Z_OK; }
  ~TInflater() {
    if (Ready) inflateEnd(&Stream);
  }
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;

  z_stream* Reset() { return Ready && inflateReset(&Stream) == Z_OK ? &Stream : nullptr; }

 private:
  z_stream Stream{};
  bool Ready = false;
};

// The compression states of the process, lent one per stream. A compressor
// holds a few hundred KiB: one per worker thread would grow to over 100 MiB
// as the hundreds of workers each serve a query in turn, while only as many
// streams as there are cores are packed at once.
template <typename TState>
class TStatePool {
 public:
  static constexpr size_t kKept = 8;

  std::unique_ptr<TState> Take() {
    {
      TMutexLock guard(IdleLock);
      if (!Idle.empty()) {
        std::unique_ptr<TState> state = std::move(Idle.back());
        Idle.pop_back();
        return state;
      }
    }
    return std::make_unique<TState>();
  }
  void Give(std::unique_ptr<TState> state) {
    TMutexLock guard(IdleLock);
    if (Idle.size() < kKept) Idle.push_back(std::move(state));
  }

 private:
  TMutex IdleLock;
  std::vector<std::unique_ptr<TState>> Idle GUARDED_BY(IdleLock);
};

// Never destroyed: a worker may still pack while the process ends.
template <typename TState>
TStatePool<TState>& Pool() {
  static TStatePool<TState>* const pool = new TStatePool<TState>;
  return *pool;
}

// A state taken from its pool for one stream, given back however it ends.
template <typename TState>
struct TLentState {
  TLentState() : State(Pool<TState>().Take()) {}
  ~TLentState() { Pool<TState>().Give(std::move(State)); }
  TLentState(const TLentState&) = delete;
  TLentState& operator=(const TLentState&) = delete;

  std::unique_ptr<TState> State;
};

}  // namespace

void PackStream(std::string& stream) {
  if (stream.empty()) return;
  TLentState<TCompressor> compressor;
  if (compressor.State->Get() == nullptr) throw EStreamError("Packing failed: out of memory");
  const size_t bound = libdeflate_zlib_compress_bound(compressor.State->Get(), stream.size());
  // Room for the worst case, left uninitialised: only the pages the packed
  // bytes reach are ever touched, where a zero-filled string would take as
  // much memory again as the stream while both are held.
  const std::unique_ptr<char[]> room(new char[bound]);
  const size_t written =
      libdeflate_zlib_compress(compressor.State->Get(), stream.data(), stream.size(), room.get(), bound);
  if (written == 0) throw EStreamError("Packing failed: no room for the packed bytes");
  std::string packed;
  packed.reserve(kLengthSize + written);
  const uint64_t length = stream.size();
  for (size_t i = 0; i < kLengthSize; ++i) packed += static_cast<char>((length >> (8 * i)) & 0xFF);
  packed.append(room.get(), written);
  stream.swap(packed);
}

namespace {

// Unpacks with zlib, keeping at most wanted bytes; throws as UnpackStream
// does.
std::string InflateAtMost(const std::string& stream, uint32_t wanted) {
  TLentState<TInflater> lent;
  z_stream* inflating = lent.State->Reset();
  if (inflating == nullptr) throw EStreamError("Unpacking failed: out of memory");
  z_stream& inflater = *inflating;
  inflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data() + kLengthSize));
  inflater.avail_in = static_cast<uInt>(stream.size() - kLengthSize);
  std::string unpacked;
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
  if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
    throw EStreamError("Packed stream damaged: " + std::string(zError(result)));
  }
  if (unpacked.size() < wanted) throw EStreamError("Packed stream cut short");
  return unpacked;
}

}  // namespace

void UnpackStream(std::string& stream, uint32_t maxUnpacked) {
  if (stream.empty()) return;
  if (stream.size() < kLengthSize) throw EStreamError("Packed stream too short");
  uint32_t wanted = 0;
  for (size_t i = 0; i < 4; ++i) wanted |= static_cast<uint32_t>(static_cast<unsigned char>(stream[i])) << (8 * i);
  if (wanted > maxUnpacked) {
    throw EStreamError("Packed stream of " + std::to_string(wanted) + " bytes exceeds the limit of " +
                       std::to_string(maxUnpacked) + " bytes");
  }
  // Deflate cannot expand data more than about 1032 times: a length beyond
  // what this input could yield is false, and no room is made for it.
  const size_t input = stream.size() - kLengthSize;
  std::string unpacked(std::min<uint64_t>(wanted, uint64_t{kMaxDeflateRatio} * input), '\0');

  TLentState<TDecompressor> decompressor;
  if (decompressor.State->Get() == nullptr) throw EStreamError("Unpacking failed: out of memory");
  size_t produced = 0;
  const libdeflate_result result = libdeflate_zlib_decompress(
      decompressor.State->Get(), stream.data() + kLengthSize, input, unpacked.data(), unpacked.size(), &produced);
  if (result != LIBDEFLATE_SUCCESS) {
    // Data that yields more than announced (whose announced bytes are the
    // stream), damaged or cut short: zlib, the peers' inflater, decides and
    // names the failure.
    std::string kept = InflateAtMost(stream, wanted);
    stream.swap(kept);
    return;
  }
  if (produced < wanted) throw EStreamError("Packed stream cut short");
  unpacked.resize(produced);
  stream.swap(unpacked);
}
