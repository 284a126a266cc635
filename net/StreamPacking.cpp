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

// A zlib state, reset for each stream: making a fresh one for every reply
// costs more than the compression of a small result set (its buffers are
// allocated, zeroed and handed back to the system each time).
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

// The zlib states of the process, lent one per stream. A deflate state
// holds about 260 KiB: one per worker thread would grow to over 100 MiB as
// the hundreds of workers each serve a query in turn, while only as many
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
  TLentState<TDeflater> deflater;
  z_stream* deflating = deflater.State->Reset();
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

void UnpackStream(std::string& stream, uint32_t maxUnpacked) {
  if (stream.empty()) return;
  if (stream.size() < kLengthSize) throw EStreamError("Packed stream too short");
  uint32_t wanted = 0;
  for (size_t i = 0; i < 4; ++i) wanted |= static_cast<uint32_t>(static_cast<unsigned char>(stream[i])) << (8 * i);
  if (wanted > maxUnpacked) {
    throw EStreamError("Packed stream of " + std::to_string(wanted) + " bytes exceeds the limit of " +
                       std::to_string(maxUnpacked) + " bytes");
  }

  TLentState<TInflater> lent;
  z_stream* inflating = lent.State->Reset();
  if (inflating == nullptr) throw EStreamError("Unpacking failed: out of memory");
  z_stream& inflater = *inflating;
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
  if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
    throw EStreamError("Packed stream damaged: " + std::string(zError(result)));
  }
  if (unpacked.size() < wanted) throw EStreamError("Packed stream cut short");
  stream.swap(unpacked);
}
