// The HTTP side: the Prometheus metrics (/metrics), the health check
// (/healthz) and the console as a read-only web page (/, its /status.js and
// /status.css, and the /status.json and /metrics its script polls), served
// by libmicrohttpd on a few polling threads of its own, apart from the data
// service's threads. A configured token is asked of every request. Owned
// by the console: made, started and stopped on its thread; the handlers run
// on the library's threads.
//
// What a peer can hold is bounded, so that peers without a token can neither
// exhaust memory nor keep the health check from answering: a connection's
// memory (its request head must fit in kMaxHeadBytes, else 431 or 414 and
// the connection ends), the time from accepting a connection (or from its
// previous answer) to a complete request head (kHeadDeadlineMs, whatever the
// peer sends meanwhile), kConnectionsPerAddress connections from one address
// and kMaxConnections in all (further ones are closed at once), request
// bodies (413 beyond kMaxPayloadBytes) and silence (kIdleSeconds). A slow
// peer costs a socket, not a thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "host/TServiceHealth.h"
#include "platform/TMutex.h"

struct MHD_Daemon;
struct MHD_Connection;

class TIOer;

class THttpStatusServer {
 public:
  // token: what requests carry as "Authorization: Bearer <token>" (empty:
  // nothing asked); caption: the console's caption (GBK).
  THttpStatusServer(std::string token, const std::string& caption);
  ~THttpStatusServer();  // stops
  THttpStatusServer(const THttpStatusServer&) = delete;
  THttpStatusServer& operator=(const THttpStatusServer&) = delete;

  // Listens on address (dotted IPv4) and port (0: the system chooses) and
  // serves from then on; an empty text, else why not (UTF-8).
  std::string Start(const std::string& address, uint16_t port);
  // Ends the listener and waits for the requests being served.
  void Stop();
  uint16_t Port() const { return ListeningPort; }

  // What /healthz reports; the console tells it.
  TServiceHealth& Health() { return *ServiceHealth; }
  // The activity log once it exists (borrowed: it outlives Stop).
  void SetLog(TIOer* log) { Log.store(log); }

  // The library's polling threads; a handler that waits (/healthz) holds
  // only the connections of its own thread.
  static constexpr unsigned kThreads = 4;
  // What one connection may keep of a request head (request line and header
  // lines together, with the library's own records of them).
  static constexpr size_t kMaxHeadBytes = 8 * 1024;
  // From a connection's start, or its previous answer, to a whole request
  // head.
  static constexpr int kHeadDeadlineMs = 5000;
  // A connection that sends or takes nothing for this long is closed.
  static constexpr unsigned kIdleSeconds = 5;
  static constexpr unsigned kConnectionsPerAddress = 8;
  // Shared out among the threads: each takes at most its share.
  static constexpr unsigned kMaxConnections = 256;
  // The largest request body taken; larger ones get 413.
  static constexpr size_t kMaxPayloadBytes = 8 * 1024;
  // How long /healthz waits for the database's liveness check.
  static constexpr int kHealthWaitMs = 1000;

 private:
  struct TCallbacks;
  friend struct TCallbacks;
  using TClock = std::chrono::steady_clock;
  // One open connection as the deadline sweep sees it.
  struct TOpenConnection {
    intptr_t Socket = -1;             // the library's descriptor, open while listed
    TClock::time_point HeadDeadline;  // when the next request head must be whole
    bool Serving = false;             // its head is whole and its answer not yet sent
    bool Answered = false;            // it has had an answer
    bool Cut = false;                 // the sweep ended it
    size_t BodyBytes = 0;             // of the request being read
  };

  struct TReply;

  // What the library tells of a connection, on its threads.
  void Opened(MHD_Connection* connection, intptr_t socket);
  void Closed(MHD_Connection* connection);
  void HeadArrived(MHD_Connection* connection);
  // The body's bytes so far.
  size_t BodyArrived(MHD_Connection* connection, size_t bytes);
  void AnswerSent(MHD_Connection* connection);
  bool AnyServing() const REQUIRES(ConnectionsLock);
  // Ends connections whose head is late, until Stop; on its own thread.
  void SweepLateHeads();

  bool Authorized(const std::string& authorization) const;
  // The answer to a whole request; on the library's threads.
  TReply Answer(const std::string& method, const std::string& path, const std::string& authorization) const;

  const std::string Token;
  const std::string Caption;  // UTF-8
  std::atomic<TIOer*> Log{nullptr};
  uint16_t ListeningPort = 0;
  std::unique_ptr<TServiceHealth> ServiceHealth;

  TMutex ConnectionsLock;
  std::condition_variable ConnectionsChanged;  // one closed or answered
  std::condition_variable StopAsked;
  std::map<MHD_Connection*, TOpenConnection> OpenConnections GUARDED_BY(ConnectionsLock);
  bool Stopping GUARDED_BY(ConnectionsLock) = false;

  struct TDaemonStop {
    void operator()(MHD_Daemon* daemon) const;
  };
  std::unique_ptr<MHD_Daemon, TDaemonStop> Daemon;
  std::thread HeadSweeper;
};
