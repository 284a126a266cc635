// A pooled worker of the listener core: a thread that serves one connection
// at a time with the core's handler and then waits for the next. Owned by its
// TServerCoreThread. The listener thread hands connections over; the handler
// runs on the worker's own thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>

#include "net/TStreamSock.h"
#include "platform/TMutex.h"
#include "platform/TThread.h"

class TClientThread;

using TNewConnectEvent = std::function<void(TClientThread& clientThread)>;
// Called on the worker's thread each time it has closed a connection and is
// free again; it must not throw.
using TWorkerFreedEvent = std::function<void()>;

class TClientThread {
 public:
  TClientThread(TNewConnectEvent handler, TBlockSizeFlags chunkSize, TWorkerFreedEvent onFreed);
  ~TClientThread();  // tells the thread to end and waits for it
  TClientThread(const TClientThread&) = delete;
  TClientThread& operator=(const TClientThread&) = delete;

  // The connection. Made by the listener at the first hand-off and reused;
  // the listener touches it only while the worker is free.
  std::unique_ptr<TStreamSock> Socket;
  // Per-connection login state of the remote data service; cleared at every
  // hand-off.
  std::atomic<bool> LoggedIn{false};

  // One request served on the connection, from its command code to its
  // reply. A drain lets it finish and then ends the connection, where a
  // connection between requests is ended at once. The worker's thread.
  class [[nodiscard]] TRequestScope {
   public:
    explicit TRequestScope(TClientThread& connection);
    // During a drain, closes the connection once the reply is out.
    ~TRequestScope();
    TRequestScope(const TRequestScope&) = delete;
    TRequestScope& operator=(const TRequestScope&) = delete;

    // False when a drain ended the connection before the request began: it
    // is not run.
    bool Admitted() const { return IsAdmitted; }

   private:
    TClientThread& Connection;
    const bool IsAdmitted;
  };

  // Listener thread: true while the worker serves no connection.
  bool IsFree() const { return !Busy.load(std::memory_order_acquire); }
  // Listener thread: Socket holds a freshly accepted connection; serve it.
  void HandOff();
  // Any thread: end the thread once it has nothing to serve.
  void Terminate();
  // Any thread: end the connection being served so that its blocked reads
  // return at once; the handler then finishes on its own.
  void AbortConnection();
  // Any thread, once the listener has stopped: the connection ends at once
  // when no request runs on it, else once the request is answered.
  void Drain();
  // Any thread: whether a request runs on the connection now.
  bool InRequest() const { return RequestState.load() == TRequestState::Running; }
  void Join();

 private:
  void Execute();
  void ServeConnection();
  void ReportEscapedException(const char* what);

  const TNewConnectEvent Handler;
  const TBlockSizeFlags ChunkSize;
  const TWorkerFreedEvent OnFreed;

  TMutex StateLock;
  std::condition_variable Wake;
  bool Pending GUARDED_BY(StateLock) = false;
  bool Terminated GUARDED_BY(StateLock) = false;
  // Set by the listener at hand-off, cleared by the worker once the
  // connection is closed: the listener's test for a free worker.
  std::atomic<bool> Busy{false};
  // Between requests a drain may end the connection (Idle to Ending); a
  // request runs only when it took the connection from Idle first. Both
  // are reset at hand-off.
  enum class TRequestState { Idle, Running, Ending };
  std::atomic<TRequestState> RequestState{TRequestState::Idle};
  std::atomic<bool> Draining{false};
  std::unique_ptr<TThread> Thread;
};
