// The listener core: accepts TCP connections on one port and runs the owner's
// handler for each on a worker taken from a fixed pool of 499 threads. Owned
// by TBaseSocketServer; Start, Stop and the settings belong to the owner's
// thread, the handler runs on the workers. The settings (TListenerSettings)
// are set before Start and copied to the listener by it.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "net/TClientThread.h"
#include "net/TServerCoreThread.h"

class TServerCore : public TListenerSettings {
 public:
  TServerCore() = default;
  ~TServerCore();  // stops the core and waits for every worker
  TServerCore(const TServerCore&) = delete;
  TServerCore& operator=(const TServerCore&) = delete;

  // Makes the core active; the socket is opened on the listener thread.
  // Without OnNewConnect shows the developer trap box and stays inactive.
  void Start();
  // Stops accepting at once; running handlers continue until their own end.
  void Stop();
  bool IsActive() const { return Active; }

  // Ends every connection being served (their handlers then return), and
  // waits until all workers of a stopped core have ended.
  void AbortConnections();
  void JoinWorkers();

  // A drain before the core is released: stops accepting at once (new
  // connections are refused) and ends each connection once the request
  // running on it is answered, at once when none runs.
  void Drain();
  // The connections with a request running now. Any thread.
  size_t RequestsInProgress() const;
  // Any thread: waits until every drained connection has ended, deadline
  // passed or EndDrainWait was called; answers whether all have ended.
  bool WaitUntilDrained(std::chrono::steady_clock::time_point deadline) const;
  void EndDrainWait() const;
  // Waits until the listener has opened its socket or failed to; answers
  // whether it listens.
  bool WaitUntilListening();
  // The port being listened on: ServerPort, or the one the system chose when
  // ServerPort is 0.
  uint16_t ListeningPort() const;
  uint16_t ListeningTlsPort() const;

 private:
  bool Active = false;
  // The running listener, and after Stop the released one whose busy workers
  // may still be finishing their handlers.
  std::unique_ptr<TServerCoreThread> ListenerThread;
};
