#include "net/StreamPacking.h"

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

// A deflate state, reset for each stream: making a fresh one for every
// reply costs more than the compression of a small result set (its buffers
// are allocated, zeroed and handed back to the system each time).
class TDeflater {
 public:
  TDeflater() { Ready = deflateInit(&Stream, 1) == Z_OK; }
  ~TDeflater() {
    if (Ready) deflateEnd(&Stream);
  }
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;

  z_stream* Reset() { return Ready && deflateReset(&Stream) == Z_OK ? &Stream : nullptr; }

 private:
  z_stream Stream{};
  bool Ready = false;
};

// The deflate states of the process, lent one per packing. A state holds
// about 260 KiB: one per worker thread would grow to over 100 MiB as the
// hundreds of workers each serve a query in turn, while only as many
// packings as there are cores run at once.
class TDeflaterPool {
 public:
  static constexpr size_t kKept = 8;

  std::unique_ptr<TDeflater> Take() {
    {
      TMutexLock guard(IdleLock);
      if (!Idle.empty()) {
        std::unique_ptr<TDeflater> deflater = std::move(Idle.back());
        Idle.pop_back();
        return deflater;
      }
    }
    return std::make_unique<TDeflater>();
  }
  void Give(std::unique_ptr<TDeflater> deflater) {
    TMutexLock guard(IdleLock);
    if (Idle.size() < kKept) Idle.push_back(std::move(deflater));
  }

 private:
  TMutex IdleLock;
  std::vector<std::unique_ptr<TDeflater>> Idle GUARDED_BY(IdleLock);
};

// Never destroyed: a worker may still pack while the process ends.
TDeflaterPool& Deflaters() {
  static TDeflaterPool* const pool = new TDeflaterPool;
  return *pool;
}

// A state taken from the pool for one packing, given back however it ends.
struct TLentDeflater {
  TLentDeflater() : Deflater(Deflaters().Take()) {}
  ~TLentDeflater() { Deflaters().Give(std::move(Deflater)); }
  TLentDeflater(const TLentDeflater&) = delete;
  TLentDeflater& operator=(const TLentDeflater&) = delete;

  std::unique_ptr<TDeflater> Deflater;
};

}  // namespace

void PackStream(std::string& stream) {
  if (stream.empty()) return;
  TLentDeflater deflater;
  z_stream* deflating = deflater.Deflater->Reset();
  if (deflating == nullptr) throw EStreamError("Packing failed: out of memory");
  const uLong bound = deflateBound(deflating, stream.size());
  std::string packed(kLengthSize + bound, '\0');
  uint64_t length = stream.size();
  for (size_t i = 0; i < kLengthSize; ++i) packed[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  deflating->next_in = reinterpret_cast<Bytef*>(stream.data());
  deflating->avail_in = static_cast<uInt>(stream.size());
  deflating->next_out = reinterpret_cast<Bytef*>(packed.data() + kLengthSize);
  deflating->avail_out = static_cast<uInt>(bound);
  const int result = deflate(deflating, Z_FINISH);
  if (result != Z_STREAM_END) throw EStreamError("Packing failed: " + std::string(zError(result)));
  packed.resize(kLengthSize + deflating->total_out);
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
