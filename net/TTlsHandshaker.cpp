#include "net/TTlsHandshaker.h"

#include <algorithm>
#include <utility>

#include "platform/TMetrics.h"

namespace {

constexpr size_t kAcceptorStackSize = 256 * 1024;
// Events taken from the kernel per wait; more wait for the next turn.
constexpr int kEventsPerWait = 64;
// Connections taken off the backlog per turn, so that handshakes already
// under way are stepped between bursts of new ones.
constexpr int kAcceptsPerTurn = 64;

TMetrics::TGauge HandshakesInProgress("hubsvc_tls_handshakes_in_progress",
                                      "TLS connections accepted whose handshake is not done yet.");

}  // namespace

TTlsHandshaker::TTlsHandshaker(TStreamSock& listener, std::shared_ptr<const TTlsCertificates> certificates,
                               TTlsHandshakeLimits limits, int socketTimeoutMs, TTlsHandshakeEvent onHandshake)
    : Listener(listener),
      Certificates(std::move(certificates)),
      Limits(limits),
      SocketTimeoutMs(socketTimeoutMs),
      OnHandshake(std::move(onHandshake)) {
  // A connection that went away between its wake-up and its accept must not
  // block the loop in accept.
  const TSocketHandle listening = Listener.Descriptor();
  sockets::SetBlocking(listening, false);
  Poller.Add(WakeEvent.Handle(), kWakeId, TSocketInterest::Read);
  Poller.Add(listening, kListenerId, TSocketInterest::None);
  WatchListener();
  Thread = std::make_unique<TThread>([this] { Run(); }, kAcceptorStackSize);
}

TTlsHandshaker::~TTlsHandshaker() { Stop(); }

void TTlsHandshaker::Stop() {
  if (!Thread) return;
  Stopping = true;
  WakeEvent.Signal();
  Thread->Join();
  Thread.reset();
  while (!Handshakes.empty()) Forget(Handshakes.begin());
  TMutexLock guard(EstablishedLock);
  Established.clear();
}

std::unique_ptr<TStreamSock> TTlsHandshaker::TakeEstablished() {
  TMutexLock guard(EstablishedLock);
  if (Established.empty()) return nullptr;
  std::unique_ptr<TStreamSock> socket = std::move(Established.front());
  Established.pop_front();
  if (Established.empty()) ReadyEvent.Clear();
  // A full queue had the loop stop accepting: it looks again.
  if (Established.size() + 1 == Limits.Established) WakeEvent.Signal();
  return socket;
}

size_t TTlsHandshaker::EstablishedWaiting() {
  TMutexLock guard(EstablishedLock);
  return Established.size();
}

void TTlsHandshaker::Run() {
  uint64_t events[kEventsPerWait];
  while (!Stopping) {
    const size_t ready = Poller.Wait(events, WaitMs());
    if (Stopping) break;
    bool pending = false;
    for (size_t i = 0; i < ready; ++i) {
      const uint64_t id = events[i];
      if (id == kWakeId) {
        WakeEvent.Clear();
      } else if (id == kListenerId) {
        pending = true;
      } else if (const auto handshake = ById.find(id); handshake != ById.end()) {
        Step(handshake->second);
      }
    }
    // New connections may push the oldest handshakes out: only once this
    // turn's events are handled.
    if (pending) AcceptPending();
    DropExpired();
    WatchListener();
  }
}

void TTlsHandshaker::WatchListener() {
  bool room;
  {
    TMutexLock guard(EstablishedLock);
    room = Established.size() < Limits.Established;
  }
  if (room == ListenerWatched) return;
  Poller.Change(Listener.Descriptor(), kListenerId, room ? TSocketInterest::Read : TSocketInterest::None);
  ListenerWatched = room;
}

int TTlsHandshaker::WaitMs() const {
  if (Handshakes.empty()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(Handshakes.front().Deadline -
                                                                 std::chrono::steady_clock::now());
  return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

void TTlsHandshaker::AcceptPending() {
  // The backlog's length is asked first: an accept with nothing pending
  // would wait for one, and the handshakes under way with it.
  for (int accepted = 0; accepted < kAcceptsPerTurn && !Stopping && Listener.PendingConnections() > 0; ++accepted) {
    std::unique_ptr<TStreamSock> socket;
    if (!Listener.AcceptInto(socket)) return;
    socket->CountsTraffic = true;
    socket->SetTimeouts(SocketTimeoutMs);
    Start(std::move(socket));
  }
}

void TTlsHandshaker::Start(std::unique_ptr<TStreamSock> socket) {
  const std::string address = socket->PeerIPAddress();
  size_t& fromAddress = PerAddress[address];
  if (fromAddress >= Limits.PerAddress) {
    socket->Disconnect();
    Report(*socket, kPerAddressLimit);
    return;
  }
  std::string reason;
  if (!socket->StartTlsAccept(Certificates->Current(), reason)) {
    if (fromAddress == 0) PerAddress.erase(address);
    Report(*socket, reason);
    return;
  }
  if (Handshakes.size() >= Limits.InProgress) Refuse(Handshakes.begin(), kInProgressLimit, true);
  ++PerAddress[address];
  Handshakes.emplace_back();
  const auto handshake = std::prev(Handshakes.end());
  handshake->Socket = std::move(socket);
  handshake->Address = address;
  handshake->Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Limits.TimeoutMs);
  handshake->Id = NextId++;
  ById.emplace(handshake->Id, handshake);
  HandshakesInProgress.Add(1);
  Poller.Add(handshake->Socket->Descriptor(), handshake->Id, TSocketInterest::None);
  // The client speaks first: its hello may be here already.
  Step(handshake);
}

void TTlsHandshaker::Step(THandshakes::iterator handshake) {
  std::string reason;
  const TTlsStatus status = handshake->Socket->StepTlsHandshake(reason);
  switch (status) {
    case TTlsStatus::Ok: {
      Unwatch(*handshake);
      std::unique_ptr<TStreamSock> socket = std::move(handshake->Socket);
      Forget(handshake);
      Report(*socket, std::string());
      TMutexLock guard(EstablishedLock);
      Established.push_back(std::move(socket));
      ReadyEvent.Signal();
      return;
    }
    case TTlsStatus::WantRead:
    case TTlsStatus::WantWrite: {
      const TSocketInterest wanted = status == TTlsStatus::WantWrite ? TSocketInterest::Write : TSocketInterest::Read;
      if (wanted == handshake->Events) return;
      handshake->Events = wanted;
      Poller.Change(handshake->Socket->Descriptor(), handshake->Id, wanted);
      return;
    }
    case TTlsStatus::Closed:
    case TTlsStatus::Failed:
      // The alert that says why is on its way: a normal close.
      Refuse(handshake, reason, false);
      return;
  }
}

void TTlsHandshaker::Unwatch(const THandshake& handshake) {
  Poller.Remove(handshake.Socket->Descriptor());
}

void TTlsHandshaker::Refuse(THandshakes::iterator handshake, const std::string& reason, bool abortive) {
  TStreamSock& socket = *handshake->Socket;
  Unwatch(*handshake);
  if (abortive) {
    socket.Disconnect();
  } else {
    socket.CloseGraceful();
  }
  Report(socket, reason);
  Forget(handshake);
}

// Removes the handshake and its count; a socket still held is closed
// (Unwatch has taken it out of the set, or the loop has ended).
void TTlsHandshaker::Forget(THandshakes::iterator handshake) {
  const auto counted = PerAddress.find(handshake->Address);
  if (counted != PerAddress.end() && --counted->second == 0) PerAddress.erase(counted);
  ById.erase(handshake->Id);
  Handshakes.erase(handshake);
  HandshakesInProgress.Add(-1);
}

void TTlsHandshaker::DropExpired() {
  const auto now = std::chrono::steady_clock::now();
  const std::string reason = kTimedOut + std::to_string(Limits.TimeoutMs / 1000) + " s";
  while (!Handshakes.empty() && Handshakes.front().Deadline <= now) Refuse(Handshakes.begin(), reason, false);
}

void TTlsHandshaker::Report(const TStreamSock& peer, const std::string& reason) {
  if (!OnHandshake) return;
  try {
    OnHandshake(peer, reason);
  } catch (...) {
    // The loop serves every other peer on; the event owns its own failures.
  }
}
