#include "tests/common/TRawPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

TRawPeer::TRawPeer(uint16_t port, int receiveBuffer, const char* source) {
  Handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(Handle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (receiveBuffer > 0) setsockopt(Handle, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source, &local.sin_addr);
  if (bind(Handle, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(Handle);
    throw std::runtime_error(std::string("cannot bind to ") + source);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(Handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(Handle);
    throw std::runtime_error("connect to port " + std::to_string(port) + " failed");
  }
}

void TRawPeer::Send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t result = send(Handle, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (result <= 0) return;
    sent += static_cast<size_t>(result);
  }
}

bool TRawPeer::WaitReadable(int timeoutMs) {
  pollfd entry{Handle, POLLIN, 0};
  return poll(&entry, 1, timeoutMs) > 0;
}

int TRawPeer::ReceiveSome(char* buffer, size_t count) {
  return static_cast<int>(recv(Handle, buffer, count, 0));
}

int TRawPeer::ReceiveOnce(int timeoutMs, int& error) {
  error = 0;
  if (!WaitReadable(timeoutMs)) {
    error = ETIMEDOUT;
    return -1;
  }
  char buffer[4096];
  ssize_t result = recv(Handle, buffer, sizeof buffer, 0);
  if (result < 0) error = errno;
  return static_cast<int>(result);
}

void TRawPeer::Close() {
  if (Handle >= 0) close(Handle);
  Handle = -1;
}

void TRawPeer::CloseSending() { shutdown(Handle, SHUT_WR); }

uint16_t TRawPeer::LocalPort() const {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  getsockname(Handle, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

void TRawPeer::Reset() {
  linger value{1, 0};
  setsockopt(Handle, SOL_SOCKET, SO_LINGER, &value, sizeof value);
  Close();
}

uint16_t FreeLoopbackPort() {
  const int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
  close(handle);
  return ntohs(address.sin_port);
}

bool AcceptsConnections(uint16_t port, const char* address) {
  const int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  inet_pton(AF_INET, address, &peer.sin_addr);
  const bool connected = connect(handle, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
  close(handle);
  return connected;
}

bool RaiseOpenFileLimit(unsigned long count) {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur >= count) return true;
  if (files.rlim_max < count) files.rlim_max = count;  // the superuser may
  files.rlim_cur = count;
  if (setrlimit(RLIMIT_NOFILE, &files) != 0) {
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  getrlimit(RLIMIT_NOFILE, &files);
  return files.rlim_cur >= count;
}
