// The client side of a stream socket: opens one outgoing connection to a host
// and port and remembers them. Abstract; a subclass supplies InitClient and
// DoneClient. Owned by whoever made it; one thread at a time.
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

  // Stores host and port, then connects with Nagle off in blocking mode.
  // True when the connection is open. Never throws.
  bool Open(const std::string& host, uint16_t port);

  std::string Host;   // host name or dotted address last opened
  uint16_t Port = 0;  // port last opened

 protected:
  TSocketClient() = default;

  // The subclass's own set-up and tear-down. A base constructor or
  // destructor cannot reach an override, so each concrete subclass calls
  // InitClient as the last step of its constructor and DoneClient as the
  // first step of its destructor; this destructor then disconnects.
  virtual void InitClient() = 0;
  virtual void DoneClient() = 0;
};
