#include "net/TServerCoreThread.h"

#include <thread>

#include "platform/MessageBox.h"
#include "platform/WinsockError.h"

namespace {
constexpr size_t kListenerStackSize = 256 * 1024;
// Polls without a connection that follow one another at once; after them
// each poll waits a millisecond.
constexpr int kSleepAfter = 5000;
}  // namespace

TServerCoreThread::TServerCoreThread(TListenerSettings settings) : Settings(std::move(settings)) {
  Thread = std::make_unique<TThread>([this] { Execute(); }, kListenerStackSize);
}

TServerCoreThread::~TServerCoreThread() {
  Stop();
  JoinWorkers();
}

void TServerCoreThread::Stop() {
  Terminated = true;
  Thread->Join();
  TMutexLock guard(WorkersLock);
  for (auto& worker : Workers) worker->Terminate();
}

void TServerCoreThread::AbortConnections() {
  TMutexLock guard(WorkersLock);
  for (auto& worker : Workers) worker->AbortConnection();
}

void TServerCoreThread::JoinWorkers() {
  TMutexLock guard(WorkersLock);
  for (auto& worker : Workers) worker->Join();
}

void TServerCoreThread::WaitUntilReady() {
  TMutexLock guard(ReadyLock);
  while (!Ready) ReadyLock.Wait(ReadyChanged);
}

void TServerCoreThread::Execute() {
  ListenSocket.BindTo = Settings.BindTo;
  const bool opened = ListenSocket.Listen(Settings.ServerPort, Settings.SocketQueueSize, Settings.UseNagle);
  if (opened) {
    TMutexLock guard(WorkersLock);
    for (int i = 0; i < Settings.ThreadCacheSize - 1; ++i) {
      Workers.push_back(std::make_unique<TClientThread>(Settings.OnNewConnect, Settings.SocketOutputBufferSize));
    }
  }
  ListeningOpen = opened;
  ListeningPort = ListenSocket.LocalPort();
  if (!opened) {
    const int error = ListenSocket.LastCommandStatus();
    if (Settings.OnListenerFailed) {
      Settings.OnListenerFailed(error);
    } else {
      PlatformMessageBox(SocketErrorText(error), mb::kOk | mb::kIconWarning | mb::kSystemModal,
                         "Listener on port " + std::to_string(Settings.ServerPort));
    }
  }
  {
    TMutexLock guard(ReadyLock);
    Ready = true;
  }
  ReadyChanged.notify_all();
  if (!opened) return;
  Serve();
  ListenSocket.CloseGraceful();
  ListeningOpen = false;
}

// The worker list is read here without WorkersLock: only this thread changes
// it, and only before Serve starts.
void TServerCoreThread::Serve() NO_THREAD_SAFETY_ANALYSIS {
  if (Workers.empty()) return;
  SearchPosition = 0;
  while (!Terminated) {
    TClientThread& worker = *Workers[SearchPosition];
    if (!ListenSocket.AcceptInto(worker.Socket)) {
      CountIdlePoll();
      continue;
    }
    worker.Socket->SetTimeouts(Settings.SocketTimeoutMs);
    worker.HandOff();
    SearchPosition = (SearchPosition + 1) % Workers.size();
    if (!FindFreeWorker()) return;
    IdleCounter = 0;
  }
}

// Stays on the first free worker from the search position on. While all are
// busy nothing is accepted: new connections wait in the backlog.
bool TServerCoreThread::FindFreeWorker() NO_THREAD_SAFETY_ANALYSIS {
  size_t checked = 0;
  while (!Workers[SearchPosition]->IsFree()) {
    if (Terminated) return false;
    SearchPosition = (SearchPosition + 1) % Workers.size();
    // A full round without a free worker: give the busy ones a moment
    // instead of spinning on a core.
    if (++checked % Workers.size() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void TServerCoreThread::CountIdlePoll() {
  if (IdleCounter < kSleepAfter) {
    ++IdleCounter;
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
