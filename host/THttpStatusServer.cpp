#include "host/THttpStatusServer.h"

#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include <httplib.h>

#include "host/StatusPage.h"
#include "platform/GbkText.h"
#include "platform/TMetrics.h"

namespace {

const char kBearer[] = "Bearer ";
const char kTextType[] = "text/plain; charset=utf-8";

// The pool the server hands accepted connections to: a fixed number of
// threads and a bounded queue. When the queue is full the listener waits,
// and further connections wait in the system's backlog, so that a flood of
// them costs neither threads nor memory. The listener thread enqueues and
// shuts down; the pool's threads run the connections.
class TBoundedPool : public httplib::TaskQueue {
 public:
  TBoundedPool(size_t threads, size_t queued) : MaxQueued(queued) {
    for (size_t i = 0; i < threads; ++i) Threads.emplace_back([this] { Work(); });
  }
  ~TBoundedPool() override = default;
  TBoundedPool(const TBoundedPool&) = delete;
  TBoundedPool& operator=(const TBoundedPool&) = delete;

  void enqueue(std::function<void()> task) override {
    std::unique_lock<std::mutex> guard(QueueLock);
    Freed.wait(guard, [this] { return Queue.size() < MaxQueued || Ending; });
    Queue.push_back(std::move(task));
    Added.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard<std::mutex> guard(QueueLock);
      Ending = true;
    }
    Added.notify_all();
    for (std::thread& thread : Threads) thread.join();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> guard(QueueLock);
        Added.wait(guard, [this] { return !Queue.empty() || Ending; });
        // Connections already accepted are served (and closed) even when
        // ending: a task is what closes its socket.
        if (Queue.empty()) return;
        task = std::move(Queue.front());
        Queue.pop_front();
      }
      Freed.notify_one();
      task();
    }
  }

  const size_t MaxQueued;
  std::mutex QueueLock;
  std::condition_variable Added;
  std::condition_variable Freed;
  std::deque<std::function<void()>> Queue;
  bool Ending = false;
  std::vector<std::thread> Threads;
};

// Compares the whole of both texts whatever their first difference, so that
// the time taken tells nothing about the expected token.
bool SameSecret(const std::string& given, const std::string& expected) {
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i) {
    difference |= static_cast<unsigned char>((i < given.size() ? given[i] : 0) ^ expected[i]);
  }
  return difference == 0;
}

void NoStore(httplib::Response& response) { response.set_header("Cache-Control", "no-store"); }

}  // namespace

THttpStatusServer::THttpStatusServer(std::string token, const std::string& caption)
    : Token(std::move(token)),
      Caption(GbkToUtf8(caption)),
      ServiceHealth(std::make_unique<TServiceHealth>()),
      Server(std::make_unique<httplib::Server>()) {
  Server->new_task_queue = [] { return new TBoundedPool(kThreads, kQueuedConnections); };
  Server->set_payload_max_length(kMaxPayloadBytes);
  Server->set_read_timeout(5, 0);
  Server->set_write_timeout(5, 0);
  // A connection kept open between requests holds one of the few threads:
  // an open status page, which asks every 2 s, must give it back between
  // its requests, or a few pages would starve scrapes and health checks.
  Server->set_keep_alive_timeout(1);
  Server->set_keep_alive_max_count(10);
  // The library's default also sets SO_REUSEPORT, which would let a second
  // process listen on the same port unnoticed and share its requests.
  Server->set_socket_options([](socket_t handle) {
    int on = 1;
    setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  });
  AddRoutes();
}

THttpStatusServer::~THttpStatusServer() { Stop(); }

std::string THttpStatusServer::Start(const std::string& address, uint16_t port) {
  // Numbers only: the address is never resolved as a name.
  const int flags = AI_NUMERICHOST | AI_PASSIVE;
  const int bound = port == 0 ? Server->bind_to_any_port(address, flags)
                              : (Server->bind_to_port(address, port, flags) ? port : -1);
  if (bound <= 0) {
    return "HTTP cannot listen on " + address + ":" + std::to_string(port) + " (in use, or not this machine's)";
  }
  ListeningPort = static_cast<uint16_t>(bound);
  Listener = std::thread([this] {
    Server->listen_after_bind();
    ListenerEnded = true;
  });
  // A stop reaches the listener only once it runs.
  while (!Server->is_running() && !ListenerEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::string();
}

void THttpStatusServer::Stop() {
  if (!Listener.joinable()) return;
  Server->stop();
  Listener.join();
}

bool THttpStatusServer::Authorized(const httplib::Request& request) const {
  if (Token.empty()) return true;
  const std::string given = request.get_header_value("Authorization");
  const std::string prefix = kBearer;
  const bool bearer = given.compare(0, prefix.size(), prefix) == 0;
  return SameSecret(bearer ? given.substr(prefix.size()) : std::string(), Token) && bearer;
}

void THttpStatusServer::AddRoutes() {
  Server->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    if (Authorized(request)) return httplib::Server::HandlerResponse::Unhandled;
    response.status = 401;
    response.set_header("WWW-Authenticate", "Bearer");
    response.set_content("a token is needed: Authorization: Bearer <token>\n", kTextType);
    return httplib::Server::HandlerResponse::Handled;
  });
  // A handler's failure answers 500 and ends nothing.
  Server->set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
    response.status = 500;
    response.set_content("internal error\n", kTextType);
  });

  Server->Get("/metrics", [](const httplib::Request&, httplib::Response& response) {
    NoStore(response);
    response.set_content(TMetrics::Render(), "text/plain; version=0.0.4");
  });
  Server->Get("/healthz", [this](const httplib::Request&, httplib::Response& response) {
    const std::string problem = ServiceHealth->Problem(std::chrono::milliseconds(kHealthWaitMs));
    NoStore(response);
    response.status = problem.empty() ? 200 : 503;
    response.set_content((problem.empty() ? "ok" : problem) + "\n", kTextType);
  });
  Server->Get("/status.json", [this](const httplib::Request&, httplib::Response& response) {
    NoStore(response);
    response.set_content(StatusJson(Caption, ServiceHealth->StartStateText(), Log.load()),
                         "application/json; charset=utf-8");
  });
  Server->Get("/", [this](const httplib::Request&, httplib::Response& response) {
    NoStore(response);
    // Only the page's own inline style and script, and requests back to
    // this server.
    response.set_header("Content-Security-Policy",
                        "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
                        "connect-src 'self'");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_content(StatusPageHtml(StatusJson(Caption, ServiceHealth->StartStateText(), Log.load())),
                         "text/html; charset=utf-8");
  });
}
