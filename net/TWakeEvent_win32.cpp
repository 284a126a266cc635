#include <system_error>

#include "net/TWakeEvent.h"

namespace {

constexpr int kBufferBytes = 4096;

// Answers the socket, or throws with why there is none.
TSocketHandle Checked(TSocketHandle handle, const char* what) {
  if (handle == kNoSocket) throw std::system_error(sockets::LastError(), std::system_category(), what);
  return handle;
}

}  // namespace

TWakeEvent::TWakeEvent() {
  // A listener on the loopback address for one connection, which gives the
  // pair: Signal writes a byte on one end, and the other becomes readable.
  const TSocketHandle listener = Checked(sockets::OpenSocket(false), "wake-up socket");
  sockets::TAddress loopback;
  sockets::ParseDottedQuad("127.0.0.1", loopback.Host);
  try {
    if (!sockets::BindAndListen(listener, loopback, 1)) Checked(kNoSocket, "wake-up listener");
    loopback.Port = sockets::LocalPort(listener);
    Writer = Checked(sockets::OpenSocket(false), "wake-up socket");
    // The socket blocks: the connect ends before StartConnect returns.
    if (sockets::StartConnect(Writer, loopback) != 0) Checked(kNoSocket, "wake-up connect");
    sockets::TAddress peer;
    Reader = Checked(sockets::Accept(listener, peer), "wake-up accept");
  } catch (...) {
    if (Writer != kNoSocket) sockets::CloseSocket(Writer);
    sockets::CloseSocket(listener);
    throw;
  }
  sockets::CloseSocket(listener);
  sockets::SetNoDelay(Writer);
  // A wake-up needs one byte: small buffers fill soon, after which Signal
  // costs a failed send and no memory.
  sockets::SetSendBufferSize(Writer, kBufferBytes);
  sockets::SetReceiveBufferSize(Reader, kBufferBytes);
  sockets::SetBlocking(Writer, false);
  sockets::SetBlocking(Reader, false);
}

TWakeEvent::~TWakeEvent() {
  sockets::CloseSocket(Reader);
  sockets::CloseSocket(Writer);
}

void TWakeEvent::Signal() {
  const std::string_view one[] = {"w"};
  // Fails only when the pair's buffers are full, and then it is readable.
  sockets::SendNow(Writer, one, false);
}

void TWakeEvent::Clear() {
  char bytes[64];
  while (sockets::Receive(Reader, bytes, sizeof bytes) > 0) {
  }
}
