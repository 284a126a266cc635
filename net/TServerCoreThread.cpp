#include "net/TServerCoreThread.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/MessageBox.h"
#include "platform/TMetrics.h"
#include "platform/WinsockError.h"

namespace {
constexpr size_t kListenerStackSize = 256 * 1024;
// How long the listener rests after an accept failed on a pending
// connection (out of descriptors, say), so that it does not spin on a core.
constexpr int kFailedAcceptPauseMs = 1;

TMetrics::TCounter ConnectionsAccepted("hubsvc_connections_accepted_total",
                                       "Connections accepted by the service's listeners, plain and TLS.");
TMetrics::TCounter ConnectionsWaited(
    "hubsvc_connections_waited_total",
    "Connections that found every worker busy when they arrived and waited for one (in the listen backlog, or "
    "past their TLS handshake in the acceptor's queue); none is refused. Counted when the listener wakes to a "
    "freed worker with them waiting.");
}  // namespace

TServerCoreThread::TServerCoreThread(TListenerSettings settings)
    : Settings(std::move(settings)) {
  Thread = std::make_unique<TThread>([this] { Execute(); }, kListenerStackSize);
}

TServerCoreThread::~TServerCoreThread() {
  Stop();
  JoinWorkers();
}

void TServerCoreThread::Stop() {
  Terminated = true;
  Wake.Signal();
  {
    TMutexLock guard(FreeWorkerLock);
  }
  FreeWorkerChanged.notify_all();
  Thread->Join();
  TMutexLock guard(WorkersLock);
  for (auto& worker : Workers) worker->Terminate();
}

void TServerCoreThread::AbortConnections() {
  TMutexLock guard(WorkersLock);
  for (auto& worker : Workers) worker->AbortConnection();
}

void TServerCoreThread::Drain() {
  // The listener has ended before the workers are told: no connection is
  // handed to one after its drain.
  Stop();
  TMutexLock guard(WorkersLock);
  for (auto& worker : Workers) worker->Drain();
}

size_t TServerCoreThread::RequestsInProgress() {
  TMutexLock guard(WorkersLock);
  return static_cast<size_t>(
      std::count_if(Workers.begin(), Workers.end(), [](const auto& worker) { return worker->InRequest(); }));
}

bool TServerCoreThread::WaitUntilDrained(std::chrono::steady_clock::time_point deadline) {
  // The workers are looked at without WorkersLock while FreeWorkerLock is
  // held (JoinWorkers holds the one while ended workers take the other);
  // they stay until the listener thread object goes.
  std::vector<const TClientThread*> workers;
  {
    TMutexLock guard(WorkersLock);
    for (const auto& worker : Workers) workers.push_back(worker.get());
  }
  const auto allFree = [&workers] {
    return std::all_of(workers.begin(), workers.end(), [](const TClientThread* worker) { return worker->IsFree(); });
  };
  TMutexLock guard(FreeWorkerLock);
  while (!DrainWaitEnded && !allFree()) {
    if (!FreeWorkerLock.WaitUntil(FreeWorkerChanged, deadline)) break;
  }
  return allFree();
}

void TServerCoreThread::EndDrainWait() {
  {
    TMutexLock guard(FreeWorkerLock);
    DrainWaitEnded = true;
  }
  FreeWorkerChanged.notify_all();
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
  const bool opened = OpenListeners();
  if (opened) {
    TMutexLock guard(WorkersLock);
    for (int i = 0; i < Settings.ThreadCacheSize - 1; ++i) {
      Workers.push_back(std::make_unique<TClientThread>(Settings.OnNewConnect, Settings.SocketOutputBufferSize,
                                                        [this] { WorkerFreed(); }));
    }
  } else {
    ListenSocket.CloseGraceful();
    TlsListenSocket.CloseGraceful();
  }
  ListeningOpen = opened;
  ListeningPort = ListenSocket.LocalPort();
  ListeningTlsPort = TlsListenSocket.LocalPort();
  {
    TMutexLock guard(ReadyLock);
    Ready = true;
  }
  ReadyChanged.notify_all();
  if (!opened) return;
  if (Settings.Tls) {
    TTlsHandshakeLimits limits;
    limits.TimeoutMs = Settings.TlsHandshakeTimeoutMs;
    limits.PerAddress = Settings.TlsHandshakesPerAddress;
    limits.InProgress = TlsHandshakeCapacity();
    Handshaker = std::make_unique<TTlsHandshaker>(TlsListenSocket, Settings.Tls, limits, Settings.SocketTimeoutMs,
                                                  Settings.OnTlsHandshake);
  }
  Serve();
  // Handshakes still in progress, and connections past theirs that no worker
  // took, end with the listener.
  Handshaker.reset();
  ListenSocket.CloseGraceful();
  TlsListenSocket.CloseGraceful();
  ListeningOpen = false;
}

// Opens every listener asked for; one that cannot be opened is reported,
// and then none serves.
bool TServerCoreThread::OpenListeners() {
  if (Settings.ServePlain && !OpenListener(ListenSocket, Settings.ServerPort)) return false;
  return !Settings.Tls || OpenListener(TlsListenSocket, Settings.TlsPort);
}

bool TServerCoreThread::OpenListener(TStreamSock& socket, uint16_t port) {
  socket.BindTo = Settings.BindTo;
  if (socket.Listen(port, Settings.SocketQueueSize, Settings.UseNagle)) return true;
  const int error = socket.LastCommandStatus();
  if (Settings.OnListenerFailed) {
    Settings.OnListenerFailed(port, error);
  } else {
    PlatformMessageBox(SocketErrorText(error), mb::kOk | mb::kIconWarning | mb::kSystemModal,
                       "Listener on port " + std::to_string(port));
  }
  return false;
}

// The worker list is read here without WorkersLock: only this thread changes
// it, and only before Serve starts.
void TServerCoreThread::Serve() NO_THREAD_SAFETY_ANALYSIS {
  if (Workers.empty()) return;
  SearchPosition = 0;
  bool tlsFirst = false;
  while (!Terminated) {
    // Woken without a connection: Stop, or an interrupted wait.
    // The listeners take turns at being asked first, so that a plain port
    // kept busy cannot leave TLS branches waiting in their backlog.
    tlsFirst = !tlsFirst;
    const int ready = WaitForConnection(tlsFirst);
    if (ready < 0) continue;
    TClientThread& worker = *Workers[SearchPosition];
    if (ready == 1) {
      if (!HandOverTls(worker)) continue;
    } else if (!AcceptInto(worker)) {
      PauseAfterFailedAccept();
      continue;
    }
    ConnectionsAccepted.Add();
    worker.HandOff();
    SearchPosition = (SearchPosition + 1) % Workers.size();
    if (!FindFreeWorker()) return;
  }
}

int TServerCoreThread::WaitForConnection(bool tlsFirst) {
  sockets::TWaitEntry entries[3] = {{ListenSocket.Descriptor()},
                                    {Handshaker ? Handshaker->ReadyHandle() : kNoSocket},
                                    {Wake.Handle()}};
  if (sockets::WaitForSockets(entries, std::chrono::microseconds(-1)) <= 0) return -1;
  // An error or hang-up counts as pending: the accept reports it.
  const auto ready = [&](int side) { return entries[side].Ready; };
  const int first = tlsFirst ? 1 : 0;
  if (ready(first)) return first;
  if (ready(1 - first)) return 1 - first;
  return -1;
}

bool TServerCoreThread::AcceptInto(TClientThread& worker) {
  if (!ListenSocket.AcceptInto(worker.Socket)) return false;
  // The backlog is first come, first accepted: a connection counted as
  // having waited leaves it first.
  if (CountedWaiting > 0) --CountedWaiting;
  worker.Socket->CountsTraffic = true;
  worker.Socket->SetTimeouts(Settings.SocketTimeoutMs);
  return true;
}

bool TServerCoreThread::HandOverTls(TClientThread& worker) {
  std::unique_ptr<TStreamSock> established = Handshaker->TakeEstablished();
  if (!established) return false;
  if (CountedWaitingTls > 0) --CountedWaitingTls;
  // The worker's previous connection is closed: it is free.
  worker.Socket = std::move(established);
  return true;
}

size_t TServerCoreThread::TlsHandshakeCapacity() const {
  // Each worker may hold a connection and a database file or two; what is
  // left of the descriptors the process may open goes to handshakes.
  constexpr size_t kReservedDescriptors = 256;
  size_t capacity = Settings.TlsHandshakesInProgress;
  if (const size_t open = sockets::SocketLimit(); open > 0) {
    const size_t reserved = static_cast<size_t>(std::max(Settings.ThreadCacheSize, 0)) + kReservedDescriptors;
    capacity = std::min(capacity, open > reserved + 64 ? open - reserved : 64);
  }
  return capacity;
}

// Stays on the first free worker from the search position on. While all are
// busy nothing is accepted: new connections wait in the backlog, and the
// listener sleeps until a worker is freed.
bool TServerCoreThread::FindFreeWorker() NO_THREAD_SAFETY_ANALYSIS {
  TMutexLock guard(FreeWorkerLock);
  for (bool waited = false;; waited = true) {
    for (size_t checked = 0; checked < Workers.size(); ++checked) {
      if (Workers[SearchPosition]->IsFree()) {
        if (waited) CountWaitingConnections();
        return true;
      }
      SearchPosition = (SearchPosition + 1) % Workers.size();
    }
    if (Terminated) return false;
    FreeWorkerLock.Wait(FreeWorkerChanged);
  }
}

// Those in the backlogs now arrived while every worker was busy; the ones
// counted at an earlier wake-up and not yet accepted are not counted again.
// TLS connections wait past their handshake, in the acceptor's queue.
void TServerCoreThread::CountWaitingConnections() {
  const std::pair<size_t, size_t*> sides[] = {
      {ListenSocket.PendingConnections(), &CountedWaiting},
      {Handshaker ? Handshaker->EstablishedWaiting() : 0, &CountedWaitingTls}};
  for (const auto& [waiting, counted] : sides) {
    if (waiting > *counted) ConnectionsWaited.Add(waiting - *counted);
    *counted = waiting;
  }
}

// A worker's thread, after it has cleared its Busy flag: taking the lock
// orders the notice after the listener's (or a drain's) check or before its
// wait.
void TServerCoreThread::WorkerFreed() {
  {
    TMutexLock guard(FreeWorkerLock);
  }
  FreeWorkerChanged.notify_all();
}

// Waits on the wake-up only, so that Stop still ends the pause at once.
void TServerCoreThread::PauseAfterFailedAccept() {
  sockets::TWaitEntry wake{Wake.Handle()};
  sockets::WaitForSockets({&wake, 1}, std::chrono::milliseconds(kFailedAcceptPauseMs));
}
