#include "installer/TZipReadAhead.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "installer/TZipEntryReader.h"

namespace {

// Read-ahead beyond the entry being taken; the entry being taken may hold
// as much again, so at most twice this is held.
constexpr size_t kReadAheadBytes = 16 * 1024 * 1024;
constexpr size_t kWorkerStack = 1024 * 1024;

struct TArchiveDiscarder {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

size_t BytesOf(zip_int64_t size) { return size > 0 ? static_cast<size_t>(size) : 0; }

}  // namespace

TZipReadAhead::TZipReadAhead(const std::string& archivePath, const std::string& password,
                             std::vector<zip_uint64_t> entries, unsigned workers)
    : ArchivePath(archivePath), Password(password), Slots(entries.size()) {
  {
    TMutexLock lock(SlotsLock);
    for (size_t i = 0; i < entries.size(); ++i) Slots[i].Index = entries[i];
  }
  size_t count = std::min<size_t>(std::max(workers, 1u), entries.size());
  Workers.reserve(count);
  try {
    for (size_t i = 0; i < count; ++i) Workers.push_back(std::make_unique<TThread>([this] { Work(); }, kWorkerStack));
  } catch (const std::exception&) {
    // Fewer threads read more slowly; with none nothing would be read.
    if (Workers.empty()) throw;
  }
}

TZipReadAhead::~TZipReadAhead() {
  {
    TMutexLock lock(SlotsLock);
    Stopping = true;
  }
  RoomMade.notify_all();
  Workers.clear();  // joins each
}

TZipReadAhead::TOpening TZipReadAhead::Open() {
  TMutexLock lock(SlotsLock);
  Recycle(InHand);
  TSlot& slot = Slots.at(Current);
  while (!slot.OpeningKnown && !slot.Failed) SlotsLock.Wait(SlotFilled);
  if (!slot.OpeningKnown) ThrowIfFailed(slot);
  TOpening opening = slot.Opening;
  if (!opening.Opened) Advance();
  return opening;
}

zip_int64_t TZipReadAhead::Read(const char*& data) {
  TMutexLock lock(SlotsLock);
  Recycle(InHand);
  TSlot& slot = Slots.at(Current);
  while (slot.Pieces.empty() && !slot.Failed) SlotsLock.Wait(SlotFilled);
  if (slot.Pieces.empty()) ThrowIfFailed(slot);
  InHand = std::move(slot.Pieces.front());
  slot.Pieces.pop_front();
  slot.Bytes -= BytesOf(InHand.Size);
  Buffered -= BytesOf(InHand.Size);
  if (InHand.Size <= 0) Advance();
  RoomMade.notify_all();
  data = InHand.Data.get();
  return InHand.Size;
}

void TZipReadAhead::Drop() {
  TMutexLock lock(SlotsLock);
  Recycle(InHand);
  Advance();
  RoomMade.notify_all();
}

void TZipReadAhead::ThrowIfFailed(const TSlot& slot) {
  // Without a text (none could be kept), the message stays general: the
  // path held here is the file system's, not the program's text.
  std::string failure = slot.Failure.empty() ? "无法读取压缩文件" : slot.Failure;
  Advance();
  throw std::runtime_error(failure);
}

void TZipReadAhead::Advance() {
  TSlot& slot = Slots.at(Current);
  slot.Dropped = true;  // a worker still on it stops
  for (TPiece& piece : slot.Pieces) {
    Buffered -= BytesOf(piece.Size);
    Recycle(piece);
  }
  slot.Pieces.clear();
  slot.Bytes = 0;
  ++Current;
}

void TZipReadAhead::Recycle(TPiece& piece) {
  if (piece.Data) SpareBuffers.push_back(std::move(piece.Data));
  piece.Size = 0;
}

std::unique_ptr<char[]> TZipReadAhead::TakeBuffer() {
  {
    TMutexLock lock(SlotsLock);
    if (!SpareBuffers.empty()) {
      std::unique_ptr<char[]> buffer = std::move(SpareBuffers.back());
      SpareBuffers.pop_back();
      return buffer;
    }
  }
  return std::unique_ptr<char[]>(new char[kPieceSize]);
}

void TZipReadAhead::Work() {
  // Every failure stays on the entry it happened on, for the caller to meet
  // in order: nothing is thrown out of this thread.
  int error = ZIP_ER_OK;
  std::unique_ptr<zip_t, TArchiveDiscarder> archive(zip_open(ArchivePath.c_str(), ZIP_RDONLY, &error));
  for (;;) {
    size_t slot;
    {
      TMutexLock lock(SlotsLock);
      if (Stopping || NextToRead == Slots.size()) return;
      slot = NextToRead++;
    }
    try {
      if (archive) {
        ReadEntry(archive.get(), slot);
      } else {
        zip_error_t detail;
        zip_error_init_with_code(&detail, error);
        TOpening unopened{false, error, zip_error_strerror(&detail)};
        zip_error_fini(&detail);
        SetOpening(slot, std::move(unopened));
      }
    } catch (const std::exception& failure) {
      Fail(slot, failure.what());
    } catch (...) {
      Fail(slot, {});
    }
  }
}

void TZipReadAhead::ReadEntry(zip_t* archive, size_t slot) {
  zip_uint64_t index;
  {
    TMutexLock lock(SlotsLock);
    if (Slots[slot].Dropped) return;
    index = Slots[slot].Index;
  }
  TZipEntryReader reader(archive, index, Password);
  SetOpening(slot, {reader.Opened(), reader.ErrorCode(), reader.ErrorText()});
  if (!reader.Opened()) return;
  for (;;) {
    TPiece piece;
    piece.Data = TakeBuffer();
    piece.Size = reader.Read(piece.Data.get(), kPieceSize);
    bool more = piece.Size > 0;
    if (!Deliver(slot, std::move(piece)) || !more) return;
  }
}

void TZipReadAhead::SetOpening(size_t slot, TOpening opening) {
  {
    TMutexLock lock(SlotsLock);
    Slots[slot].Opening = std::move(opening);
    Slots[slot].OpeningKnown = true;
  }
  SlotFilled.notify_one();
}

bool TZipReadAhead::Deliver(size_t slot, TPiece piece) {
  size_t bytes = BytesOf(piece.Size);
  TMutexLock lock(SlotsLock);
  TSlot& target = Slots[slot];
  while (!Stopping && !target.Dropped && !HasRoom(slot, bytes)) SlotsLock.Wait(RoomMade);
  if (Stopping || target.Dropped) {
    Recycle(piece);
    return false;
  }
  target.Bytes += bytes;
  Buffered += bytes;
  target.Pieces.push_back(std::move(piece));
  SlotFilled.notify_one();
  return true;
}

bool TZipReadAhead::HasRoom(size_t slot, size_t bytes) {
  // The entry being taken waits only for its own pieces to be taken, so the
  // caller always gets on; the entries after it share the read-ahead.
  if (slot == Current) return Slots[slot].Bytes == 0 || Slots[slot].Bytes + bytes <= kReadAheadBytes;
  return Buffered + bytes <= kReadAheadBytes;
}

void TZipReadAhead::Fail(size_t slot, const std::string& failure) {
  {
    TMutexLock lock(SlotsLock);
    Slots[slot].Failed = true;
    try {
      Slots[slot].Failure = failure;
    } catch (const std::bad_alloc&) {
      // The caller names the archive instead.
    }
  }
  SlotFilled.notify_one();
}
