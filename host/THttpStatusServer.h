// The HTTP side: the Prometheus metrics (/metrics), the health check
// (/healthz) and the console as a read-only web page (/, and the
// /status.json it polls), served by cpp-httplib on a listener thread and a
// small fixed pool of its own, apart from the data service's threads, with
// bounded request sizes and time-outs. A configured token is asked of every
// request. Owned by the console: made, started and stopped on its thread;
// the handlers run on the pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "host/TServiceHealth.h"

namespace httplib {
class Server;
class Request;
}  // namespace httplib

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

  // Requests served at once, and connections waiting for one of them.
  static constexpr size_t kThreads = 4;
  static constexpr size_t kQueuedConnections = 16;
  // The largest request body taken; larger ones get 413.
  static constexpr size_t kMaxPayloadBytes = 8 * 1024;
  // How long /healthz waits for the database's liveness check.
  static constexpr int kHealthWaitMs = 1000;

 private:
  void AddRoutes();
  bool Authorized(const httplib::Request& request) const;

  const std::string Token;
  const std::string Caption;  // UTF-8
  std::atomic<TIOer*> Log{nullptr};
  uint16_t ListeningPort = 0;
  std::unique_ptr<TServiceHealth> ServiceHealth;
  std::unique_ptr<httplib::Server> Server;
  std::atomic<bool> ListenerEnded{false};
  std::thread Listener;
};
