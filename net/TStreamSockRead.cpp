// The receiving side: the receive buffer, the counted reads, and the check
// for a peer that is still there.
#include <algorithm>
#include <cstring>

#include "net/IntegerFrame.h"
#include "net/TStreamSock.h"
#include "net/TTlsSession.h"
#include "platform/WinsockError.h"

namespace {

constexpr int kDrainLimit = 16384;
constexpr size_t kReceiveChunk = 64 * 1024;
// Reads smaller than this go through the receive buffer; larger ones
// receive straight into the caller's memory.
constexpr size_t kInboxSize = 4096;

}  // namespace

int TStreamSock::ReadBuffer(void* buffer, int count) {
  if (Handle == kNoSocket) {
    Status = wsa::kNotSocket;
    ReadTimedOut = true;
    return -1;
  }
  if (count <= 0) {
    // Nothing to receive: a zero count is not the peer's end of stream, and
    // a negative one must never reach recv as a huge size.
    Status = count == 0 ? wsa::kNoError : wsa::kInvalid;
    ReadTimedOut = false;
    return count == 0 ? 0 : -1;
  }
  if (Buffered() == 0 && static_cast<size_t>(count) < kInboxSize) {
    Inbox.resize(kInboxSize);
    const int received = Receive(Inbox.data(), static_cast<int>(kInboxSize));
    if (received <= 0) return received;
    InboxBegin = 0;
    InboxEnd = static_cast<size_t>(received);
  }
  if (Buffered() == 0) return Receive(buffer, count);
  const size_t size = std::min(Buffered(), static_cast<size_t>(count));
  std::memcpy(buffer, Inbox.data() + InboxBegin, size);
  InboxBegin += size;
  Status = 0;
  ReadTimedOut = false;
  return static_cast<int>(size);
}

int TStreamSock::Receive(void* buffer, int count) {
  if (Tls) return ReceiveTls(buffer, count);
  const int result = sockets::Receive(Handle, buffer, static_cast<size_t>(count));
  if (result < 0) {
    SetStatusFromLastError();
    ReadTimedOut = true;
    return -1;
  }
  Status = 0;
  ReadTimedOut = result == 0;
  // The peer has ended its sending: what this side wrote still goes out
  // ahead of the close, so a peer that waits for its answer gets all of it.
  if (result == 0 && !KeepsOpenAtPeerEnd) CloseGraceful();
  CountReceived(static_cast<size_t>(result));
  return result;
}

int32_t TStreamSock::ReadInteger() {
  char bytes[kIntegerFrameSize];
  // A segment boundary may fall inside the Integer (clients send several
  // requests in one burst): the rest is gathered, each receive waiting at
  // most the receive time-out.
  ReadWhole = false;
  int have = 0;
  while (have < static_cast<int>(sizeof bytes)) {
    const int received = ReadBuffer(bytes + have, static_cast<int>(sizeof bytes) - have);
    if (received <= 0) return -1;
    have += received;
  }
  ReadWhole = true;
  return GetInteger(bytes);
}

std::string TStreamSock::ReadString(int count) {
  std::string text;
  ReadWhole = Handle != kNoSocket;
  if (Handle == kNoSocket || count == 0) return text;
  if (count == -1) {
    char buffer[kDrainLimit];
    int drained = 0;
    do {
      int received = ReadBuffer(buffer, kDrainLimit - drained);
      if (received <= 0) break;
      drained += received;
    } while (drained < kDrainLimit && CharactersToRead() > 0);
    return text;
  }
  const size_t wanted = static_cast<size_t>(count > 0 ? count : kDrainLimit);
  // The count is the peer's claim: the text grows with the bytes that
  // really arrive, so a false length of 2 GiB costs nothing.
  while (Connected()) {
    // The wait for the next bytes is on the socket, within the receive
    // time-out: a socket that does not block would otherwise answer at once
    // that nothing is there. TLS reads wait so themselves.
    if (!Tls && Buffered() == 0 && !WaitWithin(false, ReceiveTimeoutMs)) {
      Status = wsa::kTimedOut;
      ReadTimedOut = true;
      break;
    }
    const size_t have = text.size();
    const size_t room = std::min(kReceiveChunk, wanted - have);
    text.resize(have + room);
    const int received = ReadBuffer(text.data() + have, static_cast<int>(room));
    text.resize(have + static_cast<size_t>(std::max(received, 0)));
    if (text.size() == wanted || (received < 0 && Tls && ReadTimedOut)) break;
  }
  ReadWhole = text.size() == wanted || count < 0;
  if (count < 0 || text.size() < wanted) text.clear();
  return text;
}

bool TStreamSock::PeerPresent() {
  if (Handle == kNoSocket) return false;
  if (Buffered() > 0) return true;
  if (Tls) {
    // A TLS peer's farewell is bytes too: what arrived is read into the
    // receive buffer, where the next read finds it.
    if (Tls->Pending() > 0) return true;
    size_t received = 0;
    Inbox.resize(kInboxSize);
    switch (Tls->Read(Inbox.data(), kInboxSize, received)) {
      case TTlsStatus::Ok:
        InboxBegin = 0;
        InboxEnd = received;
        CountReceived(received);
        return true;
      case TTlsStatus::WantRead:
      case TTlsStatus::WantWrite: return true;
      case TTlsStatus::Closed:
      case TTlsStatus::Failed: return false;
    }
  }
  char byte;
  int status = 0;
  const int result = sockets::Peek(Handle, &byte, 1, Blocking, status);
  if (result > 0) return true;
  if (result == 0) return false;  // the peer's end of stream
  if (status == wsa::kWouldBlock) return true;
  Status = status;
  return false;
}
