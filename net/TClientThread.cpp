#include "net/TClientThread.h"

namespace {
// Handlers run database calls and build result sets; half a megabyte is ample
// and keeps 499 workers cheap.
constexpr size_t kWorkerStackSize = 512 * 1024;
}  // namespace

TClientThread::TClientThread(TNewConnectEvent handler, TBlockSizeFlags chunkSize, TServerCoreThread& listenerThread)
    : ListenerThread(listenerThread), Handler(std::move(handler)), ChunkSize(chunkSize) {
  Thread = std::make_unique<TThread>([this] { Execute(); }, kWorkerStackSize);
}

TClientThread::~TClientThread() {
  Terminate();
  Join();
}

void TClientThread::HandOff() {
  LoggedIn = false;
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
  if (Socket->ValidSocket() && Handler) {
    // The handler is bound to catch everything; this is the last guard that
    // keeps a stray exception from ending a pooled worker for good.
    try {
      Handler(*this);
    } catch (...) {
    }
  }
  if (Socket->ValidSocket()) Socket->Disconnect();
  Busy.store(false, std::memory_order_release);
}
