// The socket's life, its options and the state it reports. The other sides
// of the class are in files of their own: TStreamSockConnect.cpp (the
// connect with time-out), TStreamSockListen.cpp (listening and accepting),
// TStreamSockRead.cpp, TStreamSockWrite.cpp (sends, kept and queued writes)
// and TStreamSockTls.cpp.
#include "net/TStreamSock.h"

#include <chrono>

#include "net/TTlsSession.h"
#include "platform/TMetrics.h"
#include "platform/WinsockError.h"

namespace {

TMetrics::TCounter BytesReceived("hubsvc_bytes_received_total",
                                  "Protocol bytes received on the service's connections, plain and TLS (after "
                                  "decryption).");
TMetrics::TCounter BytesSent("hubsvc_bytes_sent_total",
                             "Protocol bytes sent on the service's connections, plain and TLS (before encryption).");

}  // namespace

TStreamSock::TStreamSock() = default;

TStreamSock::~TStreamSock() { CloseGraceful(); }

void TStreamSock::SetStatusFromLastError() { Status = sockets::LastError(); }

void TStreamSock::ApplyConnectionOptions(bool useNagle) {
  if (!useNagle) sockets::SetNoDelay(Handle);
  sockets::SetKeepAlive(Handle);
  ApplyTimeouts(kTimeoutMs);
  sockets::SetSendBufferSize(Handle, kBaseBufferSize);
  sockets::SetReceiveBufferSize(Handle, kBaseBufferSize);
  for (int size : {65536, 49152, 32768, 16384}) {
    if (sockets::SetReceiveBufferSize(Handle, size)) break;
  }
}

void TStreamSock::Adopt(TSocketHandle handle) {
  CloseGraceful();
  // The name of a connection's peer outlives its close, for the lines that
  // say it left, and so does why TLS ended it; a new connection starts
  // without either.
  PeerCommonName.clear();
  TlsFailure.clear();
  SetHandle(handle);
  Status = 0;
  ReadTimedOut = false;
}

void TStreamSock::ApplyTimeouts(int milliseconds) {
  sockets::SetTimeouts(Handle, milliseconds);
  SendTimeoutMs = milliseconds;
  ReceiveTimeoutMs = milliseconds;
}

bool TStreamSock::PollReady(bool forWriting) const {
  sockets::TWaitEntry entry{Handle, forWriting};
  if (sockets::WaitForSockets({&entry, 1}, std::chrono::microseconds(kPollMicroseconds)) <= 0) return false;
  return entry.Ready;
}

bool TStreamSock::WaitWithin(bool forWriting, int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::chrono::microseconds wait(-1);
    if (timeoutMs > 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      wait = left;
    }
    sockets::TWaitEntry entry{Handle, forWriting};
    const int result = sockets::WaitForSockets({&entry, 1}, wait);
    if (result > 0) return true;
    if (result == 0 || sockets::LastError() != wsa::kInterrupted) return false;
  }
}

bool TStreamSock::Connected() {
  if (Handle == kNoSocket) return false;
  switch (Status) {
    case wsa::kNoError:
    case wsa::kWouldBlock:
    case wsa::kNotSocket:
    case wsa::kTimedOut:
      return true;
    default:
      return CharactersToRead() > 0;
  }
}

void TStreamSock::CountReceived(size_t bytes) {
  if (CountsTraffic && bytes > 0) BytesReceived.Add(bytes);
}

void TStreamSock::CountSent(size_t bytes) {
  if (CountsTraffic) BytesSent.Add(bytes);
}

int TStreamSock::CharactersToRead() {
  if (Handle == kNoSocket) return 0;
  const int waiting = sockets::BytesWaiting(Handle);
  if (waiting < 0) return 0;
  return waiting + static_cast<int>(Buffered() + (Tls ? Tls->Pending() : 0));
}

bool TStreamSock::Readable() {
  return Handle != kNoSocket && (Buffered() > 0 || (Tls && Tls->Pending() > 0) || PollReady(false));
}

bool TStreamSock::Writable() { return Handle != kNoSocket && PollReady(true); }

void TStreamSock::SetHandle(TSocketHandle handle) {
  TMutexLock guard(HandleLock);
  Handle = handle;
}

void TStreamSock::SetBlocking(bool blocking) {
  sockets::SetBlocking(Handle, blocking);
  Blocking = blocking;
}

void TStreamSock::CloseHandle(bool abortive) {
  if (Handle == kNoSocket) return;
  if (Tls) {
    if (!abortive) Tls->SendCloseNotify();
    Tls.reset();
  }
  TMutexLock guard(HandleLock);
  sockets::SetLinger(Handle, abortive);
  // Shutting down the sending side would put a FIN ahead of the reset an
  // abortive close is meant to show, so that close only stops receiving.
  sockets::ShutdownSocket(Handle, abortive ? sockets::TShutdownSide::Receiving : sockets::TShutdownSide::Both);
  sockets::CloseSocket(Handle);
  Handle = kNoSocket;
  Blocking = true;
  // What was received and not read, or kept and not sent, goes with the
  // connection, and a hold ends with it.
  InboxBegin = InboxEnd = 0;
  ClearOutbox();
  HoldingWrites = false;
}

void TStreamSock::Disconnect() { CloseHandle(true); }

void TStreamSock::CloseGraceful() { CloseHandle(false); }

void TStreamSock::SetTimeouts(int milliseconds) {
  if (Handle == kNoSocket) return;
  ApplyTimeouts(milliseconds);
}

uint16_t TStreamSock::LocalPort() const { return Handle == kNoSocket ? 0 : sockets::LocalPort(Handle); }

void TStreamSock::Shutdown() {
  TMutexLock guard(HandleLock);
  if (Handle != kNoSocket) sockets::ShutdownSocket(Handle, sockets::TShutdownSide::Both);
}

void TStreamSock::EndSending() {
  if (Handle == kNoSocket) return;
  // TLS says its end first, so that the peer tells it from a cut connection.
  if (Tls) Tls->SendCloseNotify();
  TMutexLock guard(HandleLock);
  sockets::ShutdownSocket(Handle, sockets::TShutdownSide::Sending);
}
