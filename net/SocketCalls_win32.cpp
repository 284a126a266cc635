// Winsock 2. Its status numbers are the ones the system reports, so they pass
// through unchanged.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <system_error>
#include <type_traits>

#include "net/SocketCalls.h"
#include "platform/WinsockError.h"

static_assert(std::is_same_v<SOCKET, TSocketHandle>, "TSocketHandle is Winsock's SOCKET");

namespace {

// Winsock is started once, by the first call that needs it, and stays
// started for the life of the process.
void StartWinsock() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

template <typename T>
void SetOption(SOCKET handle, int level, int name, const T& value) {
  setsockopt(handle, level, name, reinterpret_cast<const char*>(&value), static_cast<int>(sizeof value));
}

sockaddr_in SocketAddress(sockets::TAddress address) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(address.Port);
  result.sin_addr.s_addr = address.Host;
  return result;
}

void SetNonBlockingMode(SOCKET handle, bool nonBlocking) {
  u_long mode = nonBlocking ? 1 : 0;
  ioctlsocket(handle, FIONBIO, &mode);
}

// Whether the socket is readable now, without waiting.
bool ReadableNow(SOCKET handle) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(handle, &readable);
  timeval none{0, 0};
  return select(0, &readable, nullptr, nullptr, &none) > 0;
}

}  // namespace

namespace sockets {

int LastError() { return WSAGetLastError(); }

int NativeError() { return WSAGetLastError(); }

void ClearNativeError() { WSASetLastError(0); }

bool WouldWait(int nativeError) { return nativeError == WSAEWOULDBLOCK || nativeError == WSAEINTR; }

std::string NativeErrorText(int nativeError) { return std::system_category().message(nativeError); }

TSocketHandle OpenSocket(bool datagram) {
  StartWinsock();
  return WSASocketW(AF_INET, datagram ? SOCK_DGRAM : SOCK_STREAM, datagram ? IPPROTO_UDP : IPPROTO_TCP, nullptr, 0,
                    WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

void CloseSocket(TSocketHandle handle) { closesocket(handle); }

void ShutdownSocket(TSocketHandle handle, TShutdownSide side) {
  switch (side) {
    case TShutdownSide::Receiving: shutdown(handle, SD_RECEIVE); return;
    case TShutdownSide::Sending: shutdown(handle, SD_SEND); return;
    case TShutdownSide::Both: shutdown(handle, SD_BOTH); return;
  }
}

void SetBlocking(TSocketHandle handle, bool blocking) { SetNonBlockingMode(handle, !blocking); }

void SetNoDelay(TSocketHandle handle) { SetOption(handle, IPPROTO_TCP, TCP_NODELAY, BOOL{TRUE}); }

bool NoDelay(TSocketHandle handle) {
  BOOL noDelay = FALSE;
  int size = sizeof noDelay;
  getsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&noDelay), &size);
  return noDelay != FALSE;
}

void SetKeepAlive(TSocketHandle handle) { SetOption(handle, SOL_SOCKET, SO_KEEPALIVE, BOOL{TRUE}); }

void SetTimeouts(TSocketHandle handle, int milliseconds) {
  // Winsock takes the time-outs in milliseconds; 0 waits without limit.
  const DWORD timeout = static_cast<DWORD>(std::max(milliseconds, 0));
  SetOption(handle, SOL_SOCKET, SO_SNDTIMEO, timeout);
  SetOption(handle, SOL_SOCKET, SO_RCVTIMEO, timeout);
}

void SetSendBufferSize(TSocketHandle handle, int bytes) { SetOption(handle, SOL_SOCKET, SO_SNDBUF, bytes); }

bool SetReceiveBufferSize(TSocketHandle handle, int bytes) {
  return setsockopt(handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
                    static_cast<int>(sizeof bytes)) == 0;
}

void SetLinger(TSocketHandle handle, bool abortive) {
  linger value{};
  value.l_onoff = abortive ? 1 : 0;
  value.l_linger = 0;
  SetOption(handle, SOL_SOCKET, SO_LINGER, value);
}

void AllowRebind(TSocketHandle /*handle*/) {
  // Windows binds a port whose old connections linger in TIME_WAIT as it is;
  // its SO_REUSEADDR would also let a second listener take a port in use.
}

bool ParseAddress(const std::string& text, uint32_t& host) {
  // inet_addr is the Windows parser itself ("127.1", "10.1.2"); its failure
  // value is also the broadcast address, which is taken only as written.
  const unsigned long address = inet_addr(text.c_str());
  if (address == INADDR_NONE && text != "255.255.255.255") return false;
  host = static_cast<uint32_t>(address);
  return true;
}

bool ParseDottedQuad(const std::string& text, uint32_t& host) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
  host = address.s_addr;
  return true;
}

bool IsLoopback(uint32_t host) { return (ntohl(host) >> 24) == 127; }

bool LookUpHost(const std::string& name, uint32_t& host) {
  StartWinsock();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  host = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return true;
}

std::string FormatHost(uint32_t host) {
  in_addr address{};
  address.s_addr = host;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

int StartConnect(TSocketHandle handle, TAddress peer) {
  const sockaddr_in address = SocketAddress(peer);
  if (connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return wsa::kNoError;
  const int error = WSAGetLastError();
  return error == WSAEWOULDBLOCK ? wsa::kInProgress : error;
}

int ConnectOutcome(TSocketHandle handle) {
  int error = 0;
  int size = sizeof error;
  if (getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) {
    error = WSAGetLastError();
  }
  return error;
}

bool BindAndListen(TSocketHandle handle, TAddress local, int backlog) {
  const sockaddr_in address = SocketAddress(local);
  return bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
         listen(handle, backlog) == 0;
}

TSocketHandle Accept(TSocketHandle listener, TAddress& peer) {
  sockaddr_in address{};
  int length = sizeof address;
  const SOCKET accepted = accept(listener, reinterpret_cast<sockaddr*>(&address), &length);
  if (accepted == INVALID_SOCKET) return kNoSocket;
  peer = {address.sin_addr.s_addr, ntohs(address.sin_port)};
  // The accepted socket takes the listener's mode on Windows (the TLS
  // acceptor's listener does not block); a new connection blocks, as on
  // other systems. Child processes do not inherit it.
  SetNonBlockingMode(accepted, false);
  SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
  return accepted;
}

size_t PendingConnections(TSocketHandle listener) {
  // Winsock does not tell the backlog's length: a readable listener has at
  // least one.
  return ReadableNow(listener) ? 1 : 0;
}

uint16_t LocalPort(TSocketHandle handle) {
  sockaddr_in local{};
  int length = sizeof local;
  if (getsockname(handle, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

int Receive(TSocketHandle handle, void* buffer, size_t count) {
  return recv(handle, static_cast<char*>(buffer), static_cast<int>(std::min<size_t>(count, INT_MAX)), 0);
}

int Peek(TSocketHandle handle, void* buffer, size_t count, bool blocking, int& status) {
  // Winsock has no flag for a single call that does not wait: a blocking
  // socket is asked whether it is readable first, and then the peek returns
  // at once.
  if (blocking && !ReadableNow(handle)) {
    status = wsa::kWouldBlock;
    return -1;
  }
  const int result = recv(handle, static_cast<char*>(buffer), static_cast<int>(std::min<size_t>(count, INT_MAX)),
                          MSG_PEEK);
  status = result >= 0 ? wsa::kNoError : WSAGetLastError();
  return result;
}

long SendNow(TSocketHandle handle, std::span<const std::string_view> pieces, bool blocking) {
  WSABUF buffers[8];
  DWORD count = 0;
  for (const auto& piece : pieces) {
    if (count == std::size(buffers)) break;
    buffers[count++] = {static_cast<ULONG>(piece.size()), const_cast<char*>(piece.data())};
  }
  // Winsock has no flag for a single send that does not wait: a blocking
  // socket stops blocking for this one send.
  if (blocking) SetNonBlockingMode(handle, true);
  DWORD sent = 0;
  const int result = WSASend(handle, buffers, count, &sent, 0, nullptr, nullptr);
  const int error = WSAGetLastError();
  if (blocking) SetNonBlockingMode(handle, false);
  if (result != 0) {
    WSASetLastError(error);
    return -1;
  }
  return static_cast<long>(sent);
}

int BytesWaiting(TSocketHandle handle) {
  u_long waiting = 0;
  if (ioctlsocket(handle, FIONREAD, &waiting) != 0) return -1;
  return static_cast<int>(std::min<u_long>(waiting, INT_MAX));
}

int WaitForSockets(std::span<TWaitEntry> entries, std::chrono::microseconds timeout) {
  // select, not WSAPoll: it reports a connect that failed (in the exception
  // set), and takes the 0.5 ms polls in microseconds. The waits here are
  // for a few sockets at a time.
  fd_set readable;
  fd_set writable;
  fd_set failed;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  size_t watched = 0;
  for (TWaitEntry& entry : entries) {
    entry.Ready = false;
    if (entry.Handle == kNoSocket) continue;
    if (++watched > FD_SETSIZE) {
      WSASetLastError(WSAEINVAL);
      return -1;
    }
    FD_SET(entry.Handle, entry.ForWriting ? &writable : &readable);
    if (entry.ForWriting) FD_SET(entry.Handle, &failed);
  }
  if (watched == 0) {
    WSASetLastError(WSAEINVAL);
    return -1;
  }
  timeval wait{static_cast<long>(timeout.count() / 1000000), static_cast<long>(timeout.count() % 1000000)};
  if (select(0, &readable, &writable, &failed, timeout.count() < 0 ? nullptr : &wait) == SOCKET_ERROR) return -1;
  int ready = 0;
  for (TWaitEntry& entry : entries) {
    if (entry.Handle == kNoSocket) continue;
    entry.Ready = entry.ForWriting ? FD_ISSET(entry.Handle, &writable) || FD_ISSET(entry.Handle, &failed)
                                   : FD_ISSET(entry.Handle, &readable) != 0;
    if (entry.Ready) ++ready;
  }
  return ready;
}

size_t SocketLimit() { return 0; }

}  // namespace sockets
