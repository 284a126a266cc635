// The client side of a stream socket: opens one outgoing connection to a host
// and port and remembers them. A base for the clients of one protocol.
// Owned by whoever made it; one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "net/TStreamSock.h"

class TSocketClient : public TStreamSock {
 public:
  // Closes an open connection abortively (the peer sees a reset).
  virtual ~TSocketClient();
  TSocketClient(const TSocketClient&) = delete;
  TSocketClient& operator=(const TSocketClient&) = delete;

  // Stores host and port, then connects with Nagle off in blocking mode,
  // waiting at most the socket's time-out for the peer. True when the
  // connection is open. Never throws.
  bool Open(const std::string& host, uint16_t port);

  std::string Host;   // host name or dotted address last opened
  uint16_t Port = 0;  // port last opened

 protected:
  TSocketClient() = default;
};
