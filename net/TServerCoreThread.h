// The listener thread of the core: opens the listening socket, creates the
// pool of workers once, and hands each accepted connection to a free worker.
// Owned by TServerCore; its own thread alone reads the worker list while it
// runs, and WorkersLock guards the list while the pool is released. The
// listener sleeps until a connection is pending, a worker is freed or Stop
// wakes it, so an idle server costs no processor time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/TClientThread.h"
#include "net/TStreamSock.h"
#include "net/TTlsCertificates.h"
#include "net/TTlsHandshaker.h"
#include "net/TWakeEvent.h"
#include "platform/TMutex.h"
#include "platform/TThread.h"

using TListenerFailedEvent = std::function<void(uint16_t port, int errorCode)>;

// The settings of the core, which a listener thread runs with: copied from
// the core at start.
struct TListenerSettings {
  uint16_t ServerPort = 0;
  std::string BindTo;
  bool UseNagle = true;
  int ThreadCacheSize = 500;
  int SocketQueueSize = 100;
  TBlockSizeFlags SocketOutputBufferSize = TBlockSizeFlags::bsfHUGE;
  // The send and receive time-outs of every accepted connection.
  int SocketTimeoutMs = TStreamSock::kTimeoutMs;
  // No plain listener when false (an HQ that accepts TLS only).
  bool ServePlain = true;
  // With certificates, a second listening socket on TlsPort (the system
  // chooses for 0) whose connections are handed to the same workers once
  // their handshake is done; the handshakes run apart from the workers
  // (TTlsHandshaker), within these bounds.
  std::shared_ptr<const TTlsCertificates> Tls;
  uint16_t TlsPort = 0;
  int TlsHandshakeTimeoutMs = 10000;
  size_t TlsHandshakesPerAddress = 32;
  size_t TlsHandshakesInProgress = 1024;
  // Each TLS handshake's end, accepted or refused.
  TTlsHandshakeEvent OnTlsHandshake;
  TNewConnectEvent OnNewConnect;
  TListenerFailedEvent OnListenerFailed;
};

class TServerCoreThread {
 public:
  explicit TServerCoreThread(TListenerSettings settings);
  ~TServerCoreThread();  // ends the listener and waits for every worker
  TServerCoreThread(const TServerCoreThread&) = delete;
  TServerCoreThread& operator=(const TServerCoreThread&) = delete;

  // Tells the listener to end at its next turn and waits until it has closed
  // its socket; then tells every worker to end: idle ones end at once, busy
  // ones after their handler returns.
  void Stop();
  // Ends the connections being served so that their handlers return soon.
  void AbortConnections();
  // Stop, then each connection ends once the request running on it is
  // answered, at once when none runs (TClientThread::Drain).
  void Drain();
  // The connections with a request running now.
  size_t RequestsInProgress();
  // Waits until every worker is free (its connection ended), deadline
  // passed or EndDrainWait was called; answers whether every worker is free.
  bool WaitUntilDrained(std::chrono::steady_clock::time_point deadline);
  void EndDrainWait();
  // Waits until every worker thread has ended.
  void JoinWorkers();

  // Whether every listening socket asked for is open (false after a failed
  // open too).
  bool Listening() const { return ListeningOpen.load(); }
  // Waits until the listener has either opened its socket or given up and
  // reported why.
  void WaitUntilReady();
  // The port the listening socket is bound to (the chosen one for port 0).
  uint16_t LocalPort() const { return ListeningPort.load(); }
  uint16_t TlsLocalPort() const { return ListeningTlsPort.load(); }

 private:
  void Execute();
  bool OpenListeners();
  bool OpenListener(TStreamSock& socket, uint16_t port);
  void Serve();
  // Blocks until a plain connection is pending (0), a TLS connection is past
  // its handshake (1), or Stop wakes the listener (-1); the two sides are
  // looked at in turns, tlsFirst saying which comes first this time.
  int WaitForConnection(bool tlsFirst);
  // Hands the connection waiting on the plain listener to the worker; false
  // when it could not be accepted.
  bool AcceptInto(TClientThread& worker);
  // Hands a TLS connection past its handshake to the worker; false when
  // none waits any more.
  bool HandOverTls(TClientThread& worker);
  // The handshakes in progress at once, within what the process may open
  // beside its workers.
  size_t TlsHandshakeCapacity() const;
  bool FindFreeWorker();
  // Counts the connections that wait in the backlogs for a worker.
  void CountWaitingConnections();
  void WorkerFreed();
  void PauseAfterFailedAccept();

  const TListenerSettings Settings;
  TStreamSock ListenSocket;
  TStreamSock TlsListenSocket;
  // Made once the TLS port listens; the listener thread's own.
  std::unique_ptr<TTlsHandshaker> Handshaker;
  // Made readable by Stop, so that the listener's wait for a connection ends
  // at once; never cleared, it stays readable once told.
  TWakeEvent Wake;
  // Pairs the listener's wait for a free worker with the workers' and Stop's
  // notices, so that none falls between its check and its wait. Declared
  // before the workers, which notify it until they end.
  TMutex FreeWorkerLock;
  std::condition_variable FreeWorkerChanged;
  bool DrainWaitEnded GUARDED_BY(FreeWorkerLock) = false;
  TMutex WorkersLock;
  std::vector<std::unique_ptr<TClientThread>> Workers GUARDED_BY(WorkersLock);
  size_t SearchPosition = 0;
  // Connections at the head of each backlog already counted as having found
  // no free worker; the listener thread's own.
  size_t CountedWaiting = 0;
  size_t CountedWaitingTls = 0;
  std::atomic<bool> Terminated{false};
  std::atomic<bool> ListeningOpen{false};
  std::atomic<uint16_t> ListeningPort{0};
  std::atomic<uint16_t> ListeningTlsPort{0};

  TMutex ReadyLock;
  std::condition_variable ReadyChanged;
  bool Ready GUARDED_BY(ReadyLock) = false;

  std::unique_ptr<TThread> Thread;
};
