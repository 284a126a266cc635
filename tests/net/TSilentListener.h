// A loopback port where nobody answers a connection request, as a host
// behind a firewall that drops them: a listening socket that never accepts,
// its accept queue filled, so that the system drops every further request
// unanswered. Made and destroyed by one test thread.
#pragma once

#include <cstdint>
#include <vector>

#include "net/SocketCalls.h"

class TSilentListener {
 public:
  // Throws std::runtime_error when the port cannot be set up.
  TSilentListener();
  ~TSilentListener();
  TSilentListener(const TSilentListener&) = delete;
  TSilentListener& operator=(const TSilentListener&) = delete;

  uint16_t Port() const { return ListenPort; }

 private:
  TSocketHandle Listener = kNoSocket;
  uint16_t ListenPort = 0;
  // The connections that fill the accept queue.
  std::vector<TSocketHandle> Queued;
};
