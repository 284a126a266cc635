// The sending side: sends in chunks with the stall rule, and the writes that
// are kept (HoldWrites) or queued without waiting (QueueParts).
#include <algorithm>
#include <chrono>
#include <iterator>
#include <vector>

#include "net/IntegerFrame.h"
#include "net/TStreamSock.h"
#include "platform/WinsockError.h"

size_t BlockSizeBytes(TBlockSizeFlags flags) {
  switch (flags) {
    case TBlockSizeFlags::bsfZero: return 0;
    case TBlockSizeFlags::bsfRealSmall: return 128;
    case TBlockSizeFlags::bsfSmall: return 256;
    case TBlockSizeFlags::bsfNormal: return 512;
    case TBlockSizeFlags::bsfBigger: return 2048;
    case TBlockSizeFlags::bsfBiggest: return 4096;
    case TBlockSizeFlags::bsfHUGE: return 32768;
  }
  return 512;
}

int TStreamSock::WriteBuffer(const void* bytes, int count) {
  return WriteParts({std::string_view(static_cast<const char*>(bytes), static_cast<size_t>(std::max(count, 0)))});
}

int TStreamSock::WriteParts(std::initializer_list<std::string_view> parts) {
  Status = 0;
  size_t total = 0;
  for (const auto& part : parts) total += part.size();
  if (HoldingWrites) {
    for (const auto& part : parts) Outbox.append(part);
    return static_cast<int>(total);
  }
  if (Outbox.empty()) return static_cast<int>(SendPieces(std::span(parts.begin(), parts.size()), true));
  // What is kept goes first, so that the peer reads everything in order.
  std::vector<std::string_view> pieces{Outbox};
  pieces.insert(pieces.end(), parts.begin(), parts.end());
  const size_t sent = SendPieces(pieces, true);
  const size_t kept = Outbox.size();
  ClearOutbox();
  return static_cast<int>(sent > kept ? sent - kept : 0);
}

int TStreamSock::WriteInteger(int32_t value) {
  const std::string bytes = PutInteger(value);
  return WriteBuffer(bytes.data(), static_cast<int>(bytes.size()));
}

int TStreamSock::WriteString(const std::string& text) {
  return WriteBuffer(text.data(), static_cast<int>(text.size()));
}

void TStreamSock::HoldWrites() { HoldingWrites = true; }

bool TStreamSock::FlushWrites() {
  HoldingWrites = false;
  if (Outbox.empty()) return Handle != kNoSocket;
  Status = 0;
  const std::string_view kept[] = {Outbox};
  const bool whole = SendPieces(kept, true) == Outbox.size();
  ClearOutbox();
  return whole;
}

void TStreamSock::ClearOutbox() {
  // A large reply's memory is not kept for the connection's life.
  constexpr size_t kKeptCapacity = 64 * 1024;
  if (Outbox.capacity() > kKeptCapacity) {
    std::string().swap(Outbox);
  } else {
    Outbox.clear();
  }
}

bool TStreamSock::QueueParts(std::initializer_list<std::string_view> parts, size_t backlogLimit) {
  Status = 0;
  for (const auto& part : parts) Outbox.append(part);
  // Kept writes go out here too: they come first in the connection's order,
  // and sending without waiting holds nobody up.
  const std::string_view kept[] = {Outbox};
  Outbox.erase(0, SendPieces(kept, false));
  return Handle != kNoSocket && Status == 0 && Outbox.size() <= backlogLimit;
}

size_t TStreamSock::SendPieces(std::span<const std::string_view> parts, bool wait) {
  if (Tls) return SendPiecesTls(parts, wait);
  size_t total = 0;
  for (const auto& part : parts) total += part.size();
  size_t sent = 0;
  const size_t chunk = BlockSizeBytes(OutputBufferSize);
  // A peer that stops reading fills the buffers, and every wait for room
  // then times out. Those waits are retried only while the send time-out
  // has not passed since the last byte went out, so that a stalled peer
  // cannot hold the connection's owner, and what it holds, without limit.
  auto lastProgress = std::chrono::steady_clock::now();
  auto failWhenStalled = [&] {
    if (SendTimeoutMs <= 0 ||
        std::chrono::steady_clock::now() - lastProgress < std::chrono::milliseconds(SendTimeoutMs)) {
      return;
    }
    Disconnect();
    Status = wsa::kTimedOut;
  };
  while (sent < total && Status == 0 && Handle != kNoSocket) {
    // One chunk's worth of the parts, from the first byte not yet sent.
    std::string_view pieces[8];
    size_t pieceCount = 0;
    size_t skip = sent;
    size_t room = chunk;
    for (const auto& part : parts) {
      if (skip >= part.size()) {
        skip -= part.size();
        continue;
      }
      if (room == 0 || pieceCount == std::size(pieces)) break;
      const size_t size = std::min(room, part.size() - skip);
      pieces[pieceCount++] = part.substr(skip, size);
      room -= size;
      skip = 0;
    }
    // The send does not block: when the buffers are full, the wait for room
    // below keeps to the 0.5 ms polls and the stall rule.
    const long result = sockets::SendNow(Handle, std::span(pieces, pieceCount), Blocking);
    if (result > 0) {
      sent += static_cast<size_t>(result);
      CountSent(static_cast<size_t>(result));
      lastProgress = std::chrono::steady_clock::now();
      continue;
    }
    if (result == 0) {
      CloseGraceful();
      break;
    }
    SetStatusFromLastError();
    switch (Status) {
      case wsa::kWouldBlock:
      case wsa::kNoBufferSpace:
      case wsa::kTimedOut:
      case wsa::kInterrupted:
        Status = 0;
        if (!wait) return sent;
        if (!Writable()) failWhenStalled();
        break;
      case wsa::kConnectionAborted:
      case wsa::kConnectionReset: {
        int status = Status;
        CloseGraceful();
        Status = status;
        break;
      }
      default:
        break;
    }
  }
  return sent;
}
