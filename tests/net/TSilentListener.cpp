#include "TSilentListener.h"

#include <array>
#include <chrono>
#include <stdexcept>

TSilentListener::TSilentListener() {
  Listener = sockets::OpenSocket(false);
  sockets::TAddress local;
  // A backlog of 0 takes one connection; Linux drops the requests that find
  // the queue full, whatever syncookies are set to.
  if (Listener == kNoSocket || !sockets::ParseDottedQuad("127.0.0.1", local.Host) ||
      !sockets::BindAndListen(Listener, local, 0)) {
    if (Listener != kNoSocket) sockets::CloseSocket(Listener);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  ListenPort = sockets::LocalPort(Listener);
  local.Port = ListenPort;
  // The first connection fills the queue once it is established; a second
  // one makes sure, its request left unanswered like the test's.
  for (int i = 0; i < 2; ++i) {
    const TSocketHandle queued = sockets::OpenSocket(false);
    sockets::SetBlocking(queued, false);
    sockets::StartConnect(queued, local);
    Queued.push_back(queued);
  }
  std::array<sockets::TWaitEntry, 1> first{{{Queued.front(), true, false}}};
  if (sockets::WaitForSockets(first, std::chrono::seconds(5)) != 1) {
    throw std::runtime_error("the accept queue of 127.0.0.1 did not fill");
  }
}

TSilentListener::~TSilentListener() {
  for (const TSocketHandle queued : Queued) sockets::CloseSocket(queued);
  sockets::CloseSocket(Listener);
}
