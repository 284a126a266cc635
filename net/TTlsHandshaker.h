// The TLS port's acceptor: one thread of its own accepts the port's
// connections and drives their handshakes over sockets that do not block,
// from an event loop, so that a peer that is slow or says nothing costs a
// socket and a session, never one of the service's workers. Connections
// whose handshake is done wait in a short queue for the listener thread,
// which hands them to workers. Owned by the listener thread
// (TServerCoreThread), which alone calls TakeEstablished; the loop runs on
// the acceptor's own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "net/TSocketPoller.h"
#include "net/TStreamSock.h"
#include "net/TTlsCertificates.h"
#include "net/TWakeEvent.h"
#include "platform/TMutex.h"
#include "platform/TThread.h"

// Called on the acceptor's thread for each connection whose handshake ended:
// reason is empty when it succeeded, else why the peer was refused (the
// socket is closed then, its peer address kept). Must not throw.
using TTlsHandshakeEvent = std::function<void(const TStreamSock& peer, const std::string& reason)>;

struct TTlsHandshakeLimits {
  // How long a peer has from its accept to the end of its handshake.
  int TimeoutMs = 10000;
  // Handshakes in progress from one peer address; further connections from
  // it are refused at once.
  size_t PerAddress = 32;
  // Handshakes in progress in all; when full, the oldest unfinished one is
  // dropped for the new one.
  size_t InProgress = 1024;
  // Connections past their handshake that wait for a worker; while full,
  // nothing more is accepted (new connections wait in the backlog).
  size_t Established = 64;
};

class TTlsHandshaker {
 public:
  // The reasons of the acceptor's own refusals, as the event gives them.
  static constexpr char kPerAddressLimit[] = "too many TLS handshakes in progress from this address";
  static constexpr char kInProgressLimit[] = "dropped for a newer handshake: too many in progress";
  // Followed by the time-out in seconds and " s".
  static constexpr char kTimedOut[] = "no TLS handshake within ";

  // listener is borrowed, open, and used by the acceptor's thread alone
  // until Stop; accepted connections get socketTimeoutMs as their time-outs.
  TTlsHandshaker(TStreamSock& listener, std::shared_ptr<const TTlsCertificates> certificates,
                 TTlsHandshakeLimits limits, int socketTimeoutMs, TTlsHandshakeEvent onHandshake);
  ~TTlsHandshaker();  // stops
  TTlsHandshaker(const TTlsHandshaker&) = delete;
  TTlsHandshaker& operator=(const TTlsHandshaker&) = delete;

  // Ends the loop and closes every connection not yet taken.
  void Stop();
  // Listener thread: the oldest connection past its handshake, or null.
  std::unique_ptr<TStreamSock> TakeEstablished();
  // Readable while a connection past its handshake waits to be taken.
  TSocketHandle ReadyHandle() const { return ReadyEvent.Handle(); }
  // Connections past their handshake that wait to be taken.
  size_t EstablishedWaiting();

 private:
  // The ids of the loop's own handles; handshakes count on from the first.
  static constexpr uint64_t kWakeId = 0;
  static constexpr uint64_t kListenerId = 1;
  static constexpr uint64_t kFirstHandshakeId = 2;

  struct THandshake {
    std::unique_ptr<TStreamSock> Socket;
    std::string Address;  // the peer's, as counted in PerAddress
    std::chrono::steady_clock::time_point Deadline;
    uint64_t Id = 0;  // what its events carry
    TSocketInterest Events = TSocketInterest::None;  // what the loop waits on for it
  };
  using THandshakes = std::list<THandshake>;

  void Run();
  void AcceptPending();
  void Start(std::unique_ptr<TStreamSock> socket);
  void Step(THandshakes::iterator handshake);
  // Closes the connection (abortively, or after telling the peer) and
  // reports why it was refused.
  void Refuse(THandshakes::iterator handshake, const std::string& reason, bool abortive);
  // Takes the socket out of the loop's set, which must come before its
  // close: a copy of the descriptor in a child process being started would
  // keep a closed socket in the set.
  void Unwatch(const THandshake& handshake);
  void Forget(THandshakes::iterator handshake);
  void DropExpired();
  void Report(const TStreamSock& peer, const std::string& reason);
  // Whether the established queue has room, and the listening socket is
  // watched accordingly.
  void WatchListener();
  int WaitMs() const;

  TStreamSock& Listener;
  const std::shared_ptr<const TTlsCertificates> Certificates;
  const TTlsHandshakeLimits Limits;
  const int SocketTimeoutMs;
  const TTlsHandshakeEvent OnHandshake;
  TSocketPoller Poller;
  TWakeEvent WakeEvent;   // readable once Stop or a taken connection asks the loop to look again
  TWakeEvent ReadyEvent;  // readable while Established is not empty

  // The loop's own: oldest first, so deadlines come in order; and by the
  // id their events carry, so that an event of one already gone finds
  // nothing.
  THandshakes Handshakes;
  std::unordered_map<uint64_t, THandshakes::iterator> ById;
  uint64_t NextId = kFirstHandshakeId;
  std::unordered_map<std::string, size_t> PerAddress;
  bool ListenerWatched = false;

  TMutex EstablishedLock;
  std::deque<std::unique_ptr<TStreamSock>> Established GUARDED_BY(EstablishedLock);

  std::atomic<bool> Stopping{false};
  std::unique_ptr<TThread> Thread;
};
