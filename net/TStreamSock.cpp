#include "net/TStreamSock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include "net/IntegerFrame.h"
#include "net/ProtocolCodes.h"
#include "net/TTlsSession.h"
#include "platform/TMetrics.h"
#include "platform/WinsockError.h"

namespace {

constexpr int kDrainLimit = 16384;
constexpr size_t kReceiveChunk = 64 * 1024;
// Reads smaller than this go through the receive buffer; larger ones
// receive straight into the caller's memory.
constexpr size_t kInboxSize = 4096;
// The most plain bytes one TLS write is given: a full record.
constexpr size_t kTlsRecordBytes = 16384;

TMetrics::TCounter BytesReceived("hubsvc_bytes_received_total",
                                  "Protocol bytes received on the service's connections, plain and TLS (after "
                                  "decryption).");
TMetrics::TCounter BytesSent("hubsvc_bytes_sent_total",
                             "Protocol bytes sent on the service's connections, plain and TLS (before encryption).");

// A peer that vanishes must cost a failed send, not the process.
struct TIgnoreSigpipe {
  TIgnoreSigpipe() { std::signal(SIGPIPE, SIG_IGN); }
} ignoreSigpipe;

bool WaitReady(int handle, short events) {
  pollfd entry{handle, events, 0};
  timespec wait{0, TStreamSock::kPollMicroseconds * 1000L};
  if (ppoll(&entry, 1, &wait, nullptr) <= 0) return false;
  // An error or hang-up counts as ready: the next call reports it.
  return (entry.revents & (events | POLLERR | POLLHUP)) != 0;
}

// Waits at most timeoutMs (without limit for 0 or less) for events on the
// handle, across interruptions; an error or hang-up counts as ready.
bool WaitWithin(int handle, short events, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs > 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      wait = static_cast<int>(left.count());
    }
    pollfd entry{handle, events, 0};
    const int result = poll(&entry, 1, wait);
    if (result > 0) return true;
    if (result == 0 || errno != EINTR) return false;
  }
}

void SetIntOption(int handle, int level, int name, int value) {
  setsockopt(handle, level, name, &value, sizeof value);
}

void SetTimeout(int handle, int name, int milliseconds) {
  timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
  setsockopt(handle, SOL_SOCKET, name, &timeout, sizeof timeout);
}

void SetLinger(int handle, bool on) {
  linger value{on ? 1 : 0, 0};
  setsockopt(handle, SOL_SOCKET, SO_LINGER, &value, sizeof value);
}

bool IsDottedAddress(const std::string& address) {
  return !address.empty() &&
         std::all_of(address.begin(), address.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

}  // namespace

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

std::string NormaliseAddress(const std::string& address) {
  std::string text = "." + address;
  for (size_t at; (at = text.find(".0")) != std::string::npos;) text.erase(at + 1, 1);
  for (size_t at; (at = text.find("..")) != std::string::npos;) text.insert(at + 1, "0");
  if (text.back() == '.') text += '0';
  return text.substr(1);
}

TStreamSock::TStreamSock() = default;

TStreamSock::~TStreamSock() { CloseGraceful(); }

void TStreamSock::SetStatusFromErrno() { Status = WsaErrorFromErrno(errno); }

void TStreamSock::ApplyConnectionOptions(bool useNagle) {
  if (!useNagle) SetIntOption(Handle, IPPROTO_TCP, TCP_NODELAY, 1);
  SetIntOption(Handle, SOL_SOCKET, SO_KEEPALIVE, 1);
  ApplyTimeouts(kTimeoutMs);
  SetIntOption(Handle, SOL_SOCKET, SO_SNDBUF, kBaseBufferSize);
  SetIntOption(Handle, SOL_SOCKET, SO_RCVBUF, kBaseBufferSize);
  for (int size : {65536, 49152, 32768, 16384}) {
    if (setsockopt(Handle, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) == 0) break;
  }
}

bool TStreamSock::ConnectTo(const TNewConnect& target) {
  CloseGraceful();
  Status = 0;
  const std::string address = NormaliseAddress(target.Address);
  in_addr host{};
  if (IsDottedAddress(address)) {
    // Read as the Windows parser reads it: "127.1" is 127.0.0.1 and "10.1.2"
    // is 10.1.0.2. Normalised, no part has a leading zero left, so none is
    // taken for octal.
    if (inet_aton(address.c_str(), &host) == 0) {
      Status = wsa::kAddressNotAvailable;
      return false;
    }
  } else {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
      Status = wsa::kFault;
      return false;
    }
    host = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
  }

  SetHandle(socket(AF_INET, (target.UseUDP ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0));
  if (Handle < 0) {
    SetStatusFromErrno();
    return false;
  }
  if (!target.UseNagle) SetIntOption(Handle, IPPROTO_TCP, TCP_NODELAY, 1);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(target.Port);
  peer.sin_addr = host;
  if (!ConnectWithin(peer, target.TimeoutMs)) {
    CloseHandle(false);
    return false;
  }
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &host, text, sizeof text);
  PeerAddress = text;
  PeerPortNumber = target.Port;
  if (!target.UseBlocking) fcntl(Handle, F_SETFL, fcntl(Handle, F_GETFL) | O_NONBLOCK);
  ApplyConnectionOptions(target.UseNagle);
  return true;
}

bool TStreamSock::ConnectWithin(const sockaddr_in& peer, int timeoutMs) {
  // A blocking connect to a host that drops the request would wait for all
  // of the system's retries: the connect does not block, and the wait for
  // its end keeps to the time-out. The socket's mode is restored after.
  const int flags = fcntl(Handle, F_GETFL);
  fcntl(Handle, F_SETFL, flags | O_NONBLOCK);
  int error = 0;
  if (connect(Handle, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    error = errno;
    if (error == EINPROGRESS || error == EINTR) {
      if (!WaitWithin(Handle, POLLOUT, timeoutMs)) {
        Status = wsa::kTimedOut;
        return false;
      }
      socklen_t size = sizeof error;
      if (getsockopt(Handle, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    }
  }
  fcntl(Handle, F_SETFL, flags);
  Status = WsaErrorFromErrno(error);
  return error == 0;
}

bool TStreamSock::Listen(uint16_t port, int backlog, bool useNagle) {
  CloseGraceful();
  Status = 0;
  SetHandle(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (Handle < 0) {
    SetStatusFromErrno();
    return false;
  }
  ApplyConnectionOptions(useNagle);
  // Lets a restarted service take its port back while old connections of the
  // previous run linger in TIME_WAIT; a port held by a live listener still
  // refuses the bind.
  SetIntOption(Handle, SOL_SOCKET, SO_REUSEADDR, 1);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (BindTo.size() > 7 && inet_pton(AF_INET, BindTo.c_str(), &local.sin_addr) != 1) {
    Status = wsa::kAddressNotAvailable;
    CloseHandle(false);
    return false;
  }
  if (bind(Handle, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || listen(Handle, backlog) != 0) {
    SetStatusFromErrno();
    CloseHandle(false);
    return false;
  }
  return true;
}

bool TStreamSock::AcceptInto(std::unique_ptr<TStreamSock>& slot) {
  if (Handle < 0 || !WaitReady(Handle, POLLIN)) return false;
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  int accepted = accept4(Handle, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (accepted < 0) {
    SetStatusFromErrno();
    return false;
  }
  if (!slot) slot = std::make_unique<TStreamSock>();
  slot->Adopt(accepted);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  slot->PeerAddress = text;
  slot->PeerPortNumber = ntohs(peer.sin_port);
  // TCP_NODELAY is inherited from the listening socket; the time-outs and
  // buffers are set again so that they hold whatever the kernel copies.
  int noDelay = 0;
  socklen_t size = sizeof noDelay;
  getsockopt(Handle, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size);
  slot->ApplyConnectionOptions(noDelay == 0);
  return true;
}

size_t TStreamSock::PendingConnections() const {
  // For a listening socket Linux reports its accept queue's length here.
  tcp_info info{};
  socklen_t size = sizeof info;
  if (Handle < 0 || getsockopt(Handle, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
  return info.tcpi_unacked;
}

int TStreamSock::WaitForConnection(std::initializer_list<TStreamSock*> listeners, int wakeHandle) {
  std::vector<pollfd> entries;
  std::vector<int> indexes;
  int index = 0;
  for (TStreamSock* listener : listeners) {
    if (listener->Handle >= 0) {
      entries.push_back({listener->Handle, POLLIN, 0});
      indexes.push_back(index);
    }
    ++index;
  }
  entries.push_back({wakeHandle, POLLIN, 0});
  if (poll(entries.data(), entries.size(), -1) <= 0) return -1;
  // An error or hang-up counts as pending: the accept reports it.
  for (size_t i = 0; i + 1 < entries.size(); ++i) {
    if ((entries[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0) return indexes[i];
  }
  return -1;
}

void TStreamSock::Adopt(int handle) {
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
  SetTimeout(Handle, SO_SNDTIMEO, milliseconds);
  SetTimeout(Handle, SO_RCVTIMEO, milliseconds);
  SendTimeoutMs = milliseconds;
  ReceiveTimeoutMs = milliseconds;
}

bool TStreamSock::StartTlsAccept(std::shared_ptr<const TTlsContext> context, std::string& reason) {
  return StartTls(std::move(context), "", true, reason);
}

bool TStreamSock::StartTlsClient(std::shared_ptr<const TTlsContext> context, const std::string& serverName,
                                 std::string& reason) {
  return StartTls(std::move(context), serverName, false, reason) && CompleteTlsHandshake(ReceiveTimeoutMs, reason);
}

bool TStreamSock::StartTls(std::shared_ptr<const TTlsContext> context, const std::string& serverName, bool accepting,
                           std::string& reason) {
  if (Handle < 0) {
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
  fcntl(Handle, F_SETFL, fcntl(Handle, F_GETFL) | O_NONBLOCK);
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
  if (Tls == nullptr || Handle < 0) {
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
    const ssize_t peeked = recv(Handle, first, sizeof first, MSG_PEEK | MSG_DONTWAIT);
    if (peeked <= 0) {
      if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return TTlsStatus::WantRead;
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
  pollfd entry{Handle, static_cast<short>(readable ? POLLIN : POLLOUT), 0};
  int result;
  do {
    result = poll(&entry, 1, timeoutMs > 0 ? timeoutMs : -1);
  } while (result < 0 && errno == EINTR);
  return result > 0;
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

void TStreamSock::HoldWrites() { HoldingWrites = true; }

bool TStreamSock::FlushWrites() {
  HoldingWrites = false;
  if (Outbox.empty()) return Handle >= 0;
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
  return Handle >= 0 && Status == 0 && Outbox.size() <= backlogLimit;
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
  while (sent < total && Status == 0 && Handle >= 0) {
    // One chunk's worth of the parts, from the first byte not yet sent.
    iovec pieces[8];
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
      pieces[pieceCount++] = {const_cast<char*>(part.data() + skip), size};
      room -= size;
      skip = 0;
    }
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = pieceCount;
    // The send does not block: when the buffers are full, the wait for room
    // below keeps to the 0.5 ms polls and the stall rule.
    ssize_t result = sendmsg(Handle, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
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
    SetStatusFromErrno();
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

size_t TStreamSock::SendPiecesTls(std::span<const std::string_view> parts, bool wait) {
  size_t total = 0;
  for (const auto& part : parts) total += part.size();
  size_t sent = 0;
  auto lastProgress = std::chrono::steady_clock::now();
  // A record's worth of the parts, from the first byte not yet sent: a write
  // taken up again after a wait offers the same bytes, as TLS requires.
  // A record that lies within one part is written from it directly.
  std::string gathered;
  while (sent < total && Status == 0 && Handle >= 0) {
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
        if (!WaitReady(Handle, status == TTlsStatus::WantRead ? POLLIN : POLLOUT) && SendTimeoutMs > 0 &&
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

int TStreamSock::WriteInteger(int32_t value) {
  const std::string bytes = PutInteger(value);
  return WriteBuffer(bytes.data(), static_cast<int>(bytes.size()));
}

int TStreamSock::WriteString(const std::string& text) {
  return WriteBuffer(text.data(), static_cast<int>(text.size()));
}

int TStreamSock::ReadBuffer(void* buffer, int count) {
  if (Handle < 0) {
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
  ssize_t result;
  do {
    result = recv(Handle, buffer, static_cast<size_t>(count), 0);
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    SetStatusFromErrno();
    ReadTimedOut = true;
    return -1;
  }
  Status = 0;
  ReadTimedOut = result == 0;
  // The peer has ended its sending: what this side wrote still goes out
  // ahead of the close, so a peer that waits for its answer gets all of it.
  if (result == 0 && !KeepsOpenAtPeerEnd) CloseGraceful();
  CountReceived(static_cast<size_t>(result));
  return static_cast<int>(result);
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
          Status = WsaErrorFromErrno(EAGAIN);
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
  ReadWhole = Handle >= 0;
  if (Handle < 0 || count == 0) return text;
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
    if (!Tls && Buffered() == 0 && !WaitWithin(Handle, POLLIN, ReceiveTimeoutMs)) {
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

bool TStreamSock::Connected() {
  if (Handle < 0) return false;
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

bool TStreamSock::PeerPresent() {
  if (Handle < 0) return false;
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
  ssize_t result;
  do {
    result = recv(Handle, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (result < 0 && errno == EINTR);
  if (result > 0) return true;
  if (result == 0) return false;  // the peer's end of stream
  if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
  SetStatusFromErrno();
  return false;
}

int TStreamSock::CharactersToRead() {
  int waiting = 0;
  if (Handle < 0 || ioctl(Handle, FIONREAD, &waiting) != 0) return 0;
  return waiting + static_cast<int>(Buffered() + (Tls ? Tls->Pending() : 0));
}

bool TStreamSock::Readable() {
  return Handle >= 0 && (Buffered() > 0 || (Tls && Tls->Pending() > 0) || WaitReady(Handle, POLLIN));
}

bool TStreamSock::Writable() { return Handle >= 0 && WaitReady(Handle, POLLOUT); }

void TStreamSock::SetHandle(int handle) {
  TMutexLock guard(HandleLock);
  Handle = handle;
}

void TStreamSock::CloseHandle(bool abortive) {
  if (Handle < 0) return;
  if (Tls) {
    if (!abortive) Tls->SendCloseNotify();
    Tls.reset();
  }
  TMutexLock guard(HandleLock);
  SetLinger(Handle, abortive);
  // Shutting down the sending side would put a FIN ahead of the reset an
  // abortive close is meant to show, so that close only stops receiving.
  shutdown(Handle, abortive ? SHUT_RD : SHUT_RDWR);
  close(Handle);
  Handle = -1;
  // What was received and not read, or kept and not sent, goes with the
  // connection, and a hold ends with it.
  InboxBegin = InboxEnd = 0;
  ClearOutbox();
  HoldingWrites = false;
}

void TStreamSock::Disconnect() { CloseHandle(true); }

void TStreamSock::CloseGraceful() { CloseHandle(false); }

void TStreamSock::SetTimeouts(int milliseconds) {
  if (Handle < 0) return;
  ApplyTimeouts(milliseconds);
}

uint16_t TStreamSock::LocalPort() const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (Handle < 0 || getsockname(Handle, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

void TStreamSock::Shutdown() {
  TMutexLock guard(HandleLock);
  if (Handle >= 0) shutdown(Handle, SHUT_RDWR);
}

void TStreamSock::EndSending() {
  if (Handle < 0) return;
  // TLS says its end first, so that the peer tells it from a cut connection.
  if (Tls) Tls->SendCloseNotify();
  TMutexLock guard(HandleLock);
  shutdown(Handle, SHUT_WR);
}
