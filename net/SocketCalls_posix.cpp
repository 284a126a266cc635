#include "net/SocketCalls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/WinsockError.h"

namespace {

// A peer that vanishes must cost a failed send, not the process.
struct TIgnoreSigpipe {
  TIgnoreSigpipe() { std::signal(SIGPIPE, SIG_IGN); }
} ignoreSigpipe;

void SetIntOption(int handle, int level, int name, int value) { setsockopt(handle, level, name, &value, sizeof value); }

void SetTimeout(int handle, int name, int milliseconds) {
  timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
  setsockopt(handle, SOL_SOCKET, name, &timeout, sizeof timeout);
}

sockaddr_in SocketAddress(sockets::TAddress address) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(address.Port);
  result.sin_addr.s_addr = address.Host;
  return result;
}

}  // namespace

namespace sockets {

int LastError() { return WsaErrorFromErrno(errno); }

int NativeError() { return errno; }

void ClearNativeError() { errno = 0; }

bool WouldWait(int nativeError) { return nativeError == EAGAIN || nativeError == EINTR; }

std::string NativeErrorText(int nativeError) { return std::strerror(nativeError); }

TSocketHandle OpenSocket(bool datagram) { return socket(AF_INET, (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0); }

void CloseSocket(TSocketHandle handle) { close(handle); }

void ShutdownSocket(TSocketHandle handle, TShutdownSide side) {
  switch (side) {
    case TShutdownSide::Receiving: shutdown(handle, SHUT_RD); return;
    case TShutdownSide::Sending: shutdown(handle, SHUT_WR); return;
    case TShutdownSide::Both: shutdown(handle, SHUT_RDWR); return;
  }
}

void SetBlocking(TSocketHandle handle, bool blocking) {
  const int flags = fcntl(handle, F_GETFL);
  fcntl(handle, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

void SetNoDelay(TSocketHandle handle) { SetIntOption(handle, IPPROTO_TCP, TCP_NODELAY, 1); }

bool NoDelay(TSocketHandle handle) {
  int noDelay = 0;
  socklen_t size = sizeof noDelay;
  getsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size);
  return noDelay != 0;
}

void SetKeepAlive(TSocketHandle handle) { SetIntOption(handle, SOL_SOCKET, SO_KEEPALIVE, 1); }

void SetTimeouts(TSocketHandle handle, int milliseconds) {
  SetTimeout(handle, SO_SNDTIMEO, milliseconds);
  SetTimeout(handle, SO_RCVTIMEO, milliseconds);
}

void SetSendBufferSize(TSocketHandle handle, int bytes) { SetIntOption(handle, SOL_SOCKET, SO_SNDBUF, bytes); }

bool SetReceiveBufferSize(TSocketHandle handle, int bytes) {
  return setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

void SetLinger(TSocketHandle handle, bool abortive) {
  linger value{abortive ? 1 : 0, 0};
  setsockopt(handle, SOL_SOCKET, SO_LINGER, &value, sizeof value);
}

void AllowRebind(TSocketHandle handle) { SetIntOption(handle, SOL_SOCKET, SO_REUSEADDR, 1); }

bool ParseAddress(const std::string& text, uint32_t& host) {
  in_addr address{};
  if (inet_aton(text.c_str(), &address) == 0) return false;
  host = address.s_addr;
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
  // An interrupted connect goes on in the background, as one in progress.
  if (errno == EINPROGRESS || errno == EINTR) return wsa::kInProgress;
  return LastError();
}

int ConnectOutcome(TSocketHandle handle) {
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
  return WsaErrorFromErrno(error);
}

bool BindAndListen(TSocketHandle handle, TAddress local, int backlog) {
  const sockaddr_in address = SocketAddress(local);
  return bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && listen(handle, backlog) == 0;
}

TSocketHandle Accept(TSocketHandle listener, TAddress& peer) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  const int accepted = accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
  if (accepted >= 0) peer = {address.sin_addr.s_addr, ntohs(address.sin_port)};
  return accepted;
}

size_t PendingConnections(TSocketHandle listener) {
  // For a listening socket Linux reports its accept queue's length here.
  tcp_info info{};
  socklen_t size = sizeof info;
  if (getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
  return info.tcpi_unacked;
}

uint16_t LocalPort(TSocketHandle handle) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (getsockname(handle, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

int Receive(TSocketHandle handle, void* buffer, size_t count) {
  ssize_t result;
  do {
    result = recv(handle, buffer, count, 0);
  } while (result < 0 && errno == EINTR);
  return static_cast<int>(result);
}

int Peek(TSocketHandle handle, void* buffer, size_t count, bool /*blocking*/, int& status) {
  ssize_t result;
  do {
    result = recv(handle, buffer, count, MSG_PEEK | MSG_DONTWAIT);
  } while (result < 0 && errno == EINTR);
  // The call never waits: EAGAIN says that nothing is there yet, not that a
  // time-out passed.
  status = result >= 0 ? wsa::kNoError : errno == EAGAIN || errno == EWOULDBLOCK ? wsa::kWouldBlock : LastError();
  return static_cast<int>(result);
}

long SendNow(TSocketHandle handle, std::span<const std::string_view> pieces, bool /*blocking*/) {
  iovec vectors[8];
  size_t count = 0;
  for (const auto& piece : pieces) {
    if (count == std::size(vectors)) break;
    vectors[count++] = {const_cast<char*>(piece.data()), piece.size()};
  }
  msghdr message{};
  message.msg_iov = vectors;
  message.msg_iovlen = count;
  return sendmsg(handle, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
}

int BytesWaiting(TSocketHandle handle) {
  int waiting = 0;
  return ioctl(handle, FIONREAD, &waiting) == 0 ? waiting : -1;
}

int WaitForSockets(std::span<TWaitEntry> entries, std::chrono::microseconds timeout) {
  std::vector<pollfd> polled;
  polled.reserve(entries.size());
  for (const TWaitEntry& entry : entries) {
    polled.push_back({entry.Handle, static_cast<short>(entry.ForWriting ? POLLOUT : POLLIN), 0});
  }
  timespec wait{static_cast<time_t>(timeout.count() / 1000000), static_cast<long>(timeout.count() % 1000000) * 1000};
  const int result = ppoll(polled.data(), polled.size(), timeout.count() < 0 ? nullptr : &wait, nullptr);
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].Ready = result > 0 && (polled[i].revents & (polled[i].events | POLLERR | POLLHUP)) != 0;
  }
  return result;
}

size_t SocketLimit() {
  rlimit descriptors{};
  if (getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<size_t>(descriptors.rlim_cur);
}

}  // namespace sockets
