// Winsock 2. The socket is made by the net layer's OpenSocket, which starts
// Winsock for the process; everything else is the plain Winsock call.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cerrno>
#include <stdexcept>

#include "tests/common/TRawPeer.h"

namespace {

template <typename T>
void SetOption(SOCKET handle, int level, int name, const T& value) {
  setsockopt(handle, level, name, reinterpret_cast<const char*>(&value), static_cast<int>(sizeof value));
}

sockaddr_in LoopbackAddress(const char* host, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, host, &address.sin_addr);
  return address;
}

// The errno of the same meaning as a Windows Sockets status, for the
// tests that compare it with ECONNRESET and its kind.
int ErrnoOf(int status) {
  switch (status) {
    case WSAECONNRESET:
      return ECONNRESET;
    case WSAECONNABORTED:
      return ECONNABORTED;
    case WSAETIMEDOUT:
      return ETIMEDOUT;
    case WSAENOTCONN:
      return ENOTCONN;
    case WSAESHUTDOWN:
      return EPIPE;
    default:
      return status;
  }
}

}  // namespace

TRawPeer::TRawPeer(uint16_t port, int receiveBuffer, const char* source) {
  Handle = sockets::OpenSocket(false);
  if (Handle == kNoSocket) throw std::runtime_error("cannot make a socket");
  SetOption(Handle, IPPROTO_TCP, TCP_NODELAY, 1);
  if (receiveBuffer > 0) SetOption(Handle, SOL_SOCKET, SO_RCVBUF, receiveBuffer);
  const sockaddr_in local = LoopbackAddress(source, 0);
  if (bind(Handle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    Close();
    throw std::runtime_error(std::string("cannot bind to ") + source);
  }
  const sockaddr_in address = LoopbackAddress("127.0.0.1", port);
  if (connect(Handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    Close();
    throw std::runtime_error("connect to port " + std::to_string(port) + " failed");
  }
}

void TRawPeer::Send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const int result = send(Handle, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (result <= 0) return;
    sent += static_cast<size_t>(result);
  }
}

bool TRawPeer::WaitReadable(int timeoutMs) {
  WSAPOLLFD entry{Handle, POLLRDNORM, 0};
  return WSAPoll(&entry, 1, timeoutMs) > 0;
}

int TRawPeer::ReceiveSome(char* buffer, size_t count) { return recv(Handle, buffer, static_cast<int>(count), 0); }

int TRawPeer::ReceiveOnce(int timeoutMs, int& error) {
  error = 0;
  if (!WaitReadable(timeoutMs)) {
    error = ETIMEDOUT;
    return -1;
  }
  char buffer[4096];
  const int result = recv(Handle, buffer, sizeof buffer, 0);
  if (result < 0) error = ErrnoOf(WSAGetLastError());
  return result;
}

void TRawPeer::Close() {
  if (Handle != kNoSocket) closesocket(Handle);
  Handle = kNoSocket;
}

void TRawPeer::CloseSending() { shutdown(Handle, SD_SEND); }

uint16_t TRawPeer::LocalPort() const {
  sockaddr_in address{};
  int size = sizeof address;
  getsockname(Handle, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

void TRawPeer::Reset() {
  const linger value{1, 0};
  SetOption(Handle, SOL_SOCKET, SO_LINGER, value);
  Close();
}

uint16_t FreeLoopbackPort() {
  const TSocketHandle handle = sockets::OpenSocket(false);
  sockaddr_in address = LoopbackAddress("127.0.0.1", 0);
  int length = sizeof address;
  bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
  closesocket(handle);
  return ntohs(address.sin_port);
}

bool AcceptsConnections(uint16_t port, const char* address) {
  const TSocketHandle handle = sockets::OpenSocket(false);
  const sockaddr_in peer = LoopbackAddress(address, port);
  const bool connected = connect(handle, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
  closesocket(handle);
  return connected;
}

// Windows sets no limit on the sockets a process holds.
bool RaiseOpenFileLimit(unsigned long) { return true; }
