// Reads the entries of an archive ahead of the thread that writes them.
// Worker threads, each with a libzip handle of its own (one handle is not
// thread-safe), open and decode different entries at the same time; the
// caller takes the entries in the order given, whole, while the workers go
// on with the next ones. What has been read and not yet taken is bounded by
// bytes. Owned by one extraction; every method is called on the thread that
// made it.
#pragma once

#include <zip.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/TMutex.h"
#include "platform/TThread.h"

class TZipReadAhead {
 public:
  // Entries are handed out in pieces of this size (the last one shorter).
  static constexpr size_t kPieceSize = 256 * 1024;

  // How opening an entry went, as libzip reports it.
  struct TOpening {
    bool Opened = false;
    int ErrorCode = ZIP_ER_OK;  // ZIP_ER_WRONGPASSWD: the password does not open it
    std::string ErrorText;
  };

  // Starts reading entries, in that order, of the archive at archivePath
  // (as the file system names it) with up to workers threads.
  TZipReadAhead(const std::string& archivePath, const std::string& password, std::vector<zip_uint64_t> entries,
                unsigned workers);
  // Stops the workers and waits for them; what they read and nobody took
  // is dropped.
  ~TZipReadAhead();
  TZipReadAhead(const TZipReadAhead&) = delete;
  TZipReadAhead& operator=(const TZipReadAhead&) = delete;

  // The caller goes through the entries in order. Each one is either
  // dropped, or opened and, when that worked, read until Read answers 0 or
  // -1 (or dropped on the way). What stopped the worker on that entry
  // otherwise (no memory left, say) is thrown here as std::runtime_error.
  TOpening Open();
  // The next piece of the opened entry: its size, with data pointing at it
  // until the next call; 0 at the end; -1 when the data failed its check.
  zip_int64_t Read(const char*& data);
  // The current entry is not read (further).
  void Drop();

 private:
  struct TPiece {
    std::unique_ptr<char[]> Data;
    zip_int64_t Size = 0;  // 0: the end; -1: the data failed its check
  };
  struct TSlot {
    zip_uint64_t Index = 0;
    bool OpeningKnown = false;
    TOpening Opening;
    std::deque<TPiece> Pieces;
    size_t Bytes = 0;
    bool Failed = false;
    std::string Failure;  // what stopped the worker on this entry
    bool Dropped = false;
  };

  // A worker's loop: takes the next slot until none is left.
  void Work();
  void ReadEntry(zip_t* archive, size_t slot) EXCLUDES(SlotsLock);
  void SetOpening(size_t slot, TOpening opening) EXCLUDES(SlotsLock);
  // Queues a piece when there is room for it; false when nobody wants the
  // entry any more.
  bool Deliver(size_t slot, TPiece piece) EXCLUDES(SlotsLock);
  bool HasRoom(size_t slot, size_t bytes) REQUIRES(SlotsLock);
  void Fail(size_t slot, const std::string& failure) EXCLUDES(SlotsLock);
  // Piece buffers are kept for reuse rather than freed and allocated again.
  std::unique_ptr<char[]> TakeBuffer() EXCLUDES(SlotsLock);
  void Recycle(TPiece& piece) REQUIRES(SlotsLock);
  // Moves past the current slot and throws what stopped its worker.
  void ThrowIfFailed(const TSlot& slot) REQUIRES(SlotsLock);
  // Moves the caller to the next slot, dropping what is left of this one.
  void Advance() REQUIRES(SlotsLock);

  const std::string ArchivePath;
  const std::string Password;

  TMutex SlotsLock;
  std::vector<TSlot> Slots GUARDED_BY(SlotsLock);
  size_t Current GUARDED_BY(SlotsLock) = 0;    // the slot the caller is on
  size_t NextToRead GUARDED_BY(SlotsLock) = 0; // the next slot a worker takes
  size_t Buffered GUARDED_BY(SlotsLock) = 0;   // bytes read and not yet taken
  bool Stopping GUARDED_BY(SlotsLock) = false;
  std::vector<std::unique_ptr<char[]>> SpareBuffers GUARDED_BY(SlotsLock);
  std::condition_variable SlotFilled;  // a piece, an opening or a failure arrived
  std::condition_variable RoomMade;    // the caller took, dropped or moved on

  TPiece InHand;  // the piece the caller's data points into
  std::vector<std::unique_ptr<TThread>> Workers;
};
