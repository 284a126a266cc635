#include "net/TClientThread.h"

#include <cstdio>

#include "platform/TMetrics.h"

namespace {
// Handlers run database calls and build result sets; half a megabyte is ample
// and keeps 499 workers cheap.
constexpr size_t kWorkerStackSize = 512 * 1024;

TMetrics::TGauge ConnectionsOpen("hubsvc_connections_open",
                                 "Connections a worker is serving now (TLS handshakes included).");
}  // namespace

TClientThread::TClientThread(TNewConnectEvent handler, TBlockSizeFlags chunkSize, TWorkerFreedEvent onFreed)
    : Handler(std::move(handler)), ChunkSize(chunkSize), OnFreed(std::move(onFreed)) {
  Thread = std::make_unique<TThread>([this] { Execute(); }, kWorkerStackSize);
}

TClientThread::~TClientThread() {
  Terminate();
  Join();
}

void TClientThread::HandOff() {
  LoggedIn = false;
  RequestState = TRequestState::Idle;
  Draining = false;
  Busy.store(true, std::memory_order_release);
  {
    TMutexLock guard(StateLock);
    Pending = true;
  }
  Wake.notify_one();
}

void TClientThread::Terminate() {
  {
    TMutexLock guard(StateLock);
    Terminated = true;
  }
  Wake.notify_one();
}

void TClientThread::AbortConnection() {
  if (!IsFree() && Socket) Socket->Shutdown();
}

void TClientThread::Drain() {
  // Told before the state is looked at: a request ending now either sees
  // the drain and closes its connection itself, or has left it Idle for
  // the drain to end here.
  Draining = true;
  TRequestState idle = TRequestState::Idle;
  if (RequestState.compare_exchange_strong(idle, TRequestState::Ending)) AbortConnection();
}

TClientThread::TRequestScope::TRequestScope(TClientThread& connection)
    : Connection(connection), IsAdmitted([&connection] {
        TRequestState idle = TRequestState::Idle;
        return connection.RequestState.compare_exchange_strong(idle, TRequestState::Running);
      }()) {}

TClientThread::TRequestScope::~TRequestScope() {
  if (!IsAdmitted) return;
  Connection.RequestState = TRequestState::Idle;
  if (!Connection.Draining) return;
  // The reply has been written; the connection ends here unless the drain
  // took it first. A graceful close lets what the system still holds of the
  // reply reach the client ahead of the connection's end.
  TRequestState idle = TRequestState::Idle;
  if (Connection.RequestState.compare_exchange_strong(idle, TRequestState::Ending)) Connection.Socket->CloseGraceful();
}

void TClientThread::ReportEscapedException(const char* what) {
  std::fprintf(stderr, "connection %s:%d ended by an exception: %s\n", Socket->PeerIPAddress().c_str(),
               Socket->PeerPort(), what);
}

void TClientThread::Join() {
  if (Thread) Thread->Join();
}

void TClientThread::Execute() {
  for (;;) {
    {
      TMutexLock guard(StateLock);
      while (!Pending && !Terminated) StateLock.Wait(Wake);
      if (!Pending) return;
      Pending = false;
    }
    if (!Socket) return;
    ServeConnection();
  }
}

void TClientThread::ServeConnection() {
  Socket->OutputBufferSize = ChunkSize;
  ConnectionsOpen.Add(1);
  if (Socket->ValidSocket() && Handler) {
    // The handler is bound to catch everything; this is the last guard that
    // keeps a stray exception from ending a pooled worker for good, and it
    // says on standard error which connection it ended and why.
    try {
      Handler(*this);
    } catch (const std::exception& error) {
      ReportEscapedException(error.what());
    } catch (...) {
      ReportEscapedException("unknown exception");
    }
  }
  if (Socket->ValidSocket()) Socket->Disconnect();
  ConnectionsOpen.Add(-1);
  Busy.store(false, std::memory_order_release);
  if (OnFreed) OnFreed();
}
