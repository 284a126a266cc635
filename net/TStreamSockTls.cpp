// The TLS side of the socket: starting it on an open connection, the
// handshake (in one go or as steps for an event loop), and TLS reads and
// writes that keep the socket's time-outs by waiting themselves.
#include <chrono>
#include <cstring>

#include "net/IntegerFrame.h"
#include "net/ProtocolCodes.h"
#include "net/TStreamSock.h"
#include "net/TTlsSession.h"
#include "platform/WinsockError.h"

namespace {

// The most plain bytes one TLS write is given: a full record.
constexpr size_t kTlsRecordBytes = 16384;

}  // namespace

bool TStreamSock::StartTlsAccept(std::shared_ptr<const TTlsContext> context, std::string& reason) {
  return StartTls(std::move(context), "", true, reason);
}

bool TStreamSock::StartTlsClient(std::shared_ptr<const TTlsContext> context, const std::string& serverName,
                                 std::string& reason) {
  return StartTls(std::move(context), serverName, false, reason) && CompleteTlsHandshake(ReceiveTimeoutMs, reason);
}

bool TStreamSock::StartTls(std::shared_ptr<const TTlsContext> context, const std::string& serverName, bool accepting,
                           std::string& reason) {
  if (Handle == kNoSocket) {
    reason = "not connected";
    return false;
  }
  try {
    Tls = std::make_unique<TTlsSession>(std::move(context), Handle, serverName);
  } catch (const ETlsError& error) {
    reason = error.what();
    Disconnect();
    return false;
  }
  PeerCommonName.clear();
  TlsFailure.clear();
  TlsAccepting = accepting;
  PlainGreetingChecked = false;
  SetBlocking(false);
  return true;
}

bool TStreamSock::TlsHandshakePending() const { return Tls != nullptr && !Tls->Established(); }

bool TStreamSock::CompleteTlsHandshake(int timeoutMs, std::string& reason) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const TTlsStatus status = StepTlsHandshake(reason);
    if (status == TTlsStatus::Ok) return true;
    if (status != TTlsStatus::WantRead && status != TTlsStatus::WantWrite) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitForTls(status == TTlsStatus::WantRead, static_cast<int>(left.count()))) {
      reason = TlsFailure = "no TLS handshake within " + std::to_string(timeoutMs / 1000) + " s";
      break;
    }
  }
  // A normal close, so that the alert that says why reaches the peer ahead
  // of the end of the connection.
  CloseGraceful();
  return false;
}


TTlsStatus TStreamSock::StepTlsHandshake(std::string& reason) {
  if (Tls == nullptr || Handle == kNoSocket) {
    reason = "not connected";
    return TTlsStatus::Failed;
  }
  auto fail = [&](const std::string& why) {
    reason = why;
    TlsFailure = why;
    return TTlsStatus::Failed;
  };
  if (TlsAccepting && !PlainGreetingChecked) {
    // The first bytes tell a branch program that speaks the plain protocol
    // apart from other bytes that are no TLS handshake.
    char first[kIntegerFrameSize];
    int peekStatus = 0;
    const int peeked = sockets::Peek(Handle, first, sizeof first, Blocking, peekStatus);
    if (peeked <= 0) {
      if (peeked < 0 && peekStatus == wsa::kWouldBlock) return TTlsStatus::WantRead;
      // Closed or failed before a byte: the handshake says how.
    } else {
      const std::string greeting = PutInteger(protocol::kGreetingFirst);
      if (std::memcmp(first, greeting.data(), static_cast<size_t>(peeked)) == 0) {
        return fail("the plain protocol on the TLS port");
      }
    }
    PlainGreetingChecked = true;
  }
  const TTlsStatus status = Tls->Handshake();
  switch (status) {
    case TTlsStatus::Ok:
      PeerCommonName = Tls->PeerCommonName();
      Status = 0;
      return status;
    case TTlsStatus::WantRead:
    case TTlsStatus::WantWrite: return status;
    case TTlsStatus::Closed:
    case TTlsStatus::Failed: break;
  }
  fail(Tls->FailureReason());
  return TTlsStatus::Failed;
}

bool TStreamSock::WaitForTls(bool readable, int timeoutMs) {
  sockets::TWaitEntry entry{Handle, !readable};
  const auto wait = timeoutMs > 0 ? std::chrono::microseconds(std::chrono::milliseconds(timeoutMs))
                                  : std::chrono::microseconds(-1);
  int result;
  do {
    result = sockets::WaitForSockets({&entry, 1}, wait);
  } while (result < 0 && sockets::LastError() == wsa::kInterrupted);
  return result > 0;
}

int TStreamSock::ReceiveTls(void* buffer, int count) {
  // The receive time-out counts from the call, as the socket's own does.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ReceiveTimeoutMs);
  // With nothing decrypted or read ahead, a read could only fail for want
  // of bytes: the wait for them comes first, which saves that receive call
  // on every request.
  TTlsStatus status = Tls->Pending() > 0 ? TTlsStatus::Ok : TTlsStatus::WantRead;
  for (;;) {
    size_t received = 0;
    if (status == TTlsStatus::Ok) status = Tls->Read(buffer, static_cast<size_t>(count), received);
    switch (status) {
      case TTlsStatus::Ok:
        Status = 0;
        ReadTimedOut = false;
        CountReceived(received);
        return static_cast<int>(received);
      case TTlsStatus::WantRead:
      case TTlsStatus::WantWrite: {
        int left = 0;
        if (ReceiveTimeoutMs > 0) {
          left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count());
          if (left <= 0) left = -1;
        }
        if (left < 0 || !WaitForTls(status == TTlsStatus::WantRead, left)) {
          // What the socket's own time-out reports.
          Status = wsa::kTimedOut;
          ReadTimedOut = true;
          return -1;
        }
        status = TTlsStatus::Ok;
        break;
      }
      case TTlsStatus::Closed:
        Status = 0;
        ReadTimedOut = true;
        if (!KeepsOpenAtPeerEnd) CloseGraceful();
        return 0;
      case TTlsStatus::Failed:
        TlsFailure = Tls->FailureReason();
        Status = wsa::kConnectionReset;
        ReadTimedOut = true;
        Disconnect();
        return -1;
    }
  }
}

size_t TStreamSock::SendPiecesTls(std::span<const std::string_view> parts, bool wait) {
  size_t total = 0;
  for (const auto& part : parts) total += part.size();
  size_t sent = 0;
  auto lastProgress = std::chrono::steady_clock::now();
  // A record's worth of the parts, from the first byte not yet sent: a write
  // taken up again after a wait offers the same bytes, as TLS requires.
  // A record that lies within one part is written from it directly.
  std::string gathered;
  while (sent < total && Status == 0 && Handle != kNoSocket) {
    std::string_view record;
    gathered.clear();
    size_t skip = sent;
    for (const auto& part : parts) {
      if (skip >= part.size()) {
        skip -= part.size();
        continue;
      }
      const std::string_view piece = part.substr(skip, kTlsRecordBytes - gathered.size());
      skip = 0;
      if (gathered.empty() && (piece.size() == kTlsRecordBytes || &part == &parts.back())) {
        record = piece;
        break;
      }
      gathered.append(piece);
      record = gathered;
      if (gathered.size() == kTlsRecordBytes) break;
    }
    size_t written = 0;
    const TTlsStatus status = Tls->Write(record.data(), record.size(), written);
    switch (status) {
      case TTlsStatus::Ok:
        sent += written;
        CountSent(written);
        lastProgress = std::chrono::steady_clock::now();
        break;
      case TTlsStatus::WantRead:
      case TTlsStatus::WantWrite:
        if (!wait) return sent;
        // The stall rule of plain sends: no progress within the send
        // time-out ends the connection.
        if (!PollReady(status == TTlsStatus::WantWrite) && SendTimeoutMs > 0 &&
            std::chrono::steady_clock::now() - lastProgress >= std::chrono::milliseconds(SendTimeoutMs)) {
          Disconnect();
          Status = wsa::kTimedOut;
        }
        break;
      case TTlsStatus::Closed:
      case TTlsStatus::Failed: {
        // The peer may have said why before it went (an alert refusing our
        // certificate): it is read, to be told.
        char alert[256];
        size_t received = 0;
        Tls->Read(alert, sizeof alert, received);
        TlsFailure = Tls->FailureReason();
        Disconnect();
        Status = wsa::kConnectionReset;
        break;
      }
    }
  }
  return sent;
}
