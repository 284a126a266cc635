// The branch-side TLS relay: listens for branch programs' plain connections
// and carries each over its own verified TLS connection to the HQ
// (TRelayConnection). Made, started and stopped by one thread (the
// program's main thread); an accept thread of its own owns the connections.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "net/TStreamSock.h"
#include "net/TWakeEvent.h"
#include "tools/ServiceConnect.h"

class THqLocator;
class TRelayConnection;
class TRelayLog;

struct TRelaySettings {
  std::string ListenAddress = "127.0.0.1";  // dotted IPv4
  uint16_t ListenPort = 5482;               // 0: any free port
  TServiceTls Tls;                          // Context required
  // How long the HQ may take to accept a connection, to finish the TLS
  // handshake, or to take a send that stalls.
  int HqTimeoutMs = TStreamSock::kTimeoutMs;
};

class TRmoRelay {
 public:
  // locator and log are borrowed and must outlive the relay.
  TRmoRelay(TRelaySettings settings, THqLocator& locator, TRelayLog& log);
  ~TRmoRelay();  // stops
  TRmoRelay(const TRmoRelay&) = delete;
  TRmoRelay& operator=(const TRmoRelay&) = delete;

  // Listens and starts accepting. Raises ERmoError (a Connection failure)
  // when the address cannot be listened on.
  void Start();
  // Stops accepting, ends every connection (both of its sides) and waits
  // for their threads. Called once, after Start, by the thread that started.
  void Stop();

 private:
  void AcceptLoop();
  // Destroys the connections whose threads are done.
  void Reap();

  const TRelaySettings Settings;
  THqLocator& Locator;
  TRelayLog& Log;
  TWakeEvent StopEvent;  // signalled once the relay stops
  TStreamSock Listener;
  // Owned and touched by the accept thread alone.
  std::list<std::unique_ptr<TRelayConnection>> Connections;
  uint64_t Accepted = 0;
  std::atomic<bool> Stopping{false};
  std::thread Acceptor;
};
