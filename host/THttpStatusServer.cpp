#include "host/THttpStatusServer.h"

#include <microhttpd.h>
#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "host/StatusPage.h"
#include "net/SocketCalls.h"
#include "platform/GbkText.h"
#include "platform/TMetrics.h"

namespace {

const char kBearer[] = "Bearer ";
const char kTextType[] = "text/plain; charset=utf-8";
// How often late heads are looked for: a late one ends at most this long
// after its deadline.
constexpr auto kSweepPeriod = std::chrono::milliseconds(250);
// How long Stop waits for the answers being made and sent.
constexpr auto kStopWaitLimit = std::chrono::seconds(10);
// The methods the server knows (others are a bad request); only GET and
// HEAD have routes.
const char* const kKnownMethods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH", "TRACE", "CONNECT"};
// The library tells of connections it closed at once for its limits only in
// its log, as this line.
const char kLimitMessage[] = "Server reached connection limit. Closing inbound connection.\n";

enum TRefusal : size_t { rfConnectionLimit, rfHeadDeadline };
TMetrics::TCounter HttpRefused(
    "hubsvc_http_refused_total",
    "HTTP connections ended unserved: beyond the connections allowed from one address or in all "
    "(connection_limit), or without a whole first request head in time (head_deadline; a kept-alive "
    "connection that sends no further head in time is closed uncounted).",
    {TMetrics::Label("reason", "connection_limit"), TMetrics::Label("reason", "head_deadline")});

// Ends both directions of a connection the library holds; the library then
// reads its end and closes it as a peer's close.
void EndSocket(intptr_t socket) {
#ifdef _WIN32
  shutdown(static_cast<SOCKET>(socket), SD_BOTH);
#else
  shutdown(static_cast<int>(socket), SHUT_RDWR);
#endif
}

void CloseSocket(MHD_socket socket) {
#ifdef _WIN32
  closesocket(socket);
#else
  close(socket);
#endif
}

// Compares the whole of both texts whatever their first difference, so that
// the time taken tells nothing about the expected token.
bool SameSecret(const std::string& given, const std::string& expected) {
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i) {
    difference |= static_cast<unsigned char>((i < given.size() ? given[i] : 0) ^ expected[i]);
  }
  return difference == 0;
}

std::string HeaderValue(MHD_Connection* connection, const char* name) {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  return value ? value : "";
}

}  // namespace

// One answer: its status, body, content type (none: no Content-Type) and
// further headers.
struct THttpStatusServer::TReply {
  unsigned Status = 200;
  std::string Body;
  const char* ContentType = nullptr;
  std::vector<std::pair<const char*, std::string>> Headers;
};

// The library's callbacks, on its threads. None lets an exception out.
struct THttpStatusServer::TCallbacks {
  static void Log(void*, const char* format, va_list) {
    if (std::strcmp(format, kLimitMessage) == 0) HttpRefused.Add(1, rfConnectionLimit);
  }

  static void ConnectionChanged(void* cls, MHD_Connection* connection, void**,
                                MHD_ConnectionNotificationCode change) {
    auto& server = *static_cast<THttpStatusServer*>(cls);
    const intptr_t socket = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)->connect_fd;
    if (change == MHD_CONNECTION_NOTIFY_CLOSED) {
      server.Closed(connection);
      return;
    }
    try {
      server.Opened(connection, socket);
    } catch (...) {
      // Untracked, it would have no deadline: it is not served.
      EndSocket(socket);
    }
  }

  static void RequestEnded(void* cls, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
    static_cast<THttpStatusServer*>(cls)->AnswerSent(connection);
  }

  // Called once the head is whole (request still empty), for each piece of
  // the body, and once more after the body to answer.
  static MHD_Result Request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                            const char*, const char*, size_t* uploadSize, void** request) {
    auto& server = *static_cast<THttpStatusServer*>(cls);
    try {
      if (*request == nullptr) {
        server.HeadArrived(connection);
        *request = connection;  // marks the head as seen
        const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
        if (length && std::strtoull(length, nullptr, 10) > kMaxPayloadBytes) {
          return Queue(connection, TooLarge());
        }
        return MHD_YES;
      }
      // Nothing of a body is kept. One without a declared length is refused
      // once it has ended (the library takes no answer in its middle).
      const size_t bodyBytes = server.BodyArrived(connection, *uploadSize);
      if (*uploadSize != 0) {
        *uploadSize = 0;
        return MHD_YES;
      }
      if (bodyBytes > kMaxPayloadBytes) return Queue(connection, TooLarge());
      return Queue(connection, server.Answer(method, url, HeaderValue(connection, "Authorization")));
    } catch (...) {
      // A handler's failure answers 500 and ends nothing.
    }
    try {
      return Queue(connection, {500, "internal error\n", kTextType, {}});
    } catch (...) {
      return MHD_NO;
    }
  }

  static TReply TooLarge() { return {413, std::string(), nullptr, {}}; }

  static MHD_Result Queue(MHD_Connection* connection, const TReply& reply) {
    MHD_Response* response = MHD_create_response_from_buffer(
        reply.Body.size(), const_cast<char*>(reply.Body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    if (reply.ContentType) MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.ContentType);
    for (const auto& [name, value] : reply.Headers) MHD_add_response_header(response, name, value.c_str());
    const MHD_Result queued = MHD_queue_response(connection, reply.Status, response);
    MHD_destroy_response(response);
    return queued;
  }
};

void THttpStatusServer::TDaemonStop::operator()(MHD_Daemon* daemon) const { MHD_stop_daemon(daemon); }

THttpStatusServer::THttpStatusServer(std::string token, const std::string& caption)
    : Token(std::move(token)), Caption(GbkToUtf8(caption)), ServiceHealth(std::make_unique<TServiceHealth>()) {}

THttpStatusServer::~THttpStatusServer() { Stop(); }

std::string THttpStatusServer::Start(const std::string& address, uint16_t port) {
  const std::string failed =
      "HTTP cannot listen on " + address + ":" + std::to_string(port) + " (in use, or not this machine's)";
  sockaddr_in listenAddress{};
  listenAddress.sin_family = AF_INET;
  listenAddress.sin_port = htons(port);
  // Numbers only: the address is never resolved as a name.
  uint32_t host = 0;
  if (!sockets::ParseDottedQuad(address, host)) return failed;
  listenAddress.sin_addr.s_addr = host;
  {
    TMutexLock guard(ConnectionsLock);
    Stopping = false;
  }
  // The library polls with epoll where there is one; its threads each serve
  // the connections they accepted. The log is asked for only to count the
  // connections its limits refuse. Its default for the listener is
  // SO_REUSEADDR alone (a restart finds the port free while old connections
  // linger), never SO_REUSEPORT, which would let a second process listen on
  // the same port unnoticed and share its requests.
  Daemon.reset(MHD_start_daemon(
      MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_ERROR_LOG, port, nullptr, nullptr,
      &TCallbacks::Request, this, MHD_OPTION_EXTERNAL_LOGGER, &TCallbacks::Log, this, MHD_OPTION_SOCK_ADDR,
      &listenAddress, MHD_OPTION_THREAD_POOL_SIZE, kThreads,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kMaxHeadBytes, MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, kConnectionsPerAddress, MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
      MHD_OPTION_NOTIFY_CONNECTION, &TCallbacks::ConnectionChanged, this, MHD_OPTION_NOTIFY_COMPLETED,
      &TCallbacks::RequestEnded, this, MHD_OPTION_END));
  if (!Daemon) return failed;
  ListeningPort = MHD_get_daemon_info(Daemon.get(), MHD_DAEMON_INFO_BIND_PORT)->port;
  HeadSweeper = std::thread([this] { SweepLateHeads(); });
  return std::string();
}

void THttpStatusServer::Stop() {
  if (!Daemon) return;
  const MHD_socket listener = MHD_quiesce_daemon(Daemon.get());
  {
    TMutexLock guard(ConnectionsLock);
    Stopping = true;
    const TClock::time_point giveUp = TClock::now() + kStopWaitLimit;
    while (AnyServing() && ConnectionsLock.WaitUntil(ConnectionsChanged, giveUp)) {
    }
  }
  StopAsked.notify_all();
  HeadSweeper.join();
  Daemon.reset();
  if (listener != MHD_INVALID_SOCKET) CloseSocket(listener);
}

void THttpStatusServer::Opened(MHD_Connection* connection, intptr_t socket) {
  TMutexLock guard(ConnectionsLock);
  TOpenConnection& open = OpenConnections[connection];
  open.Socket = socket;
  open.HeadDeadline = TClock::now() + std::chrono::milliseconds(kHeadDeadlineMs);
}

void THttpStatusServer::Closed(MHD_Connection* connection) {
  // The library closes the descriptor only after this: while a connection
  // is listed, its descriptor is its own.
  TMutexLock guard(ConnectionsLock);
  OpenConnections.erase(connection);
  ConnectionsChanged.notify_all();
}

void THttpStatusServer::HeadArrived(MHD_Connection* connection) {
  TMutexLock guard(ConnectionsLock);
  TOpenConnection& open = OpenConnections[connection];
  open.Serving = true;
  open.BodyBytes = 0;
}

size_t THttpStatusServer::BodyArrived(MHD_Connection* connection, size_t bytes) {
  TMutexLock guard(ConnectionsLock);
  TOpenConnection& open = OpenConnections[connection];
  open.BodyBytes += bytes;
  // A request that will only be refused must end within the head's
  // deadline, as if its body were part of the head.
  if (open.BodyBytes > kMaxPayloadBytes) open.Serving = false;
  return open.BodyBytes;
}

void THttpStatusServer::AnswerSent(MHD_Connection* connection) {
  TMutexLock guard(ConnectionsLock);
  const auto found = OpenConnections.find(connection);
  if (found == OpenConnections.end()) return;
  // A connection kept open waits for its next head under the same deadline.
  found->second.Serving = false;
  found->second.Answered = true;
  found->second.HeadDeadline = TClock::now() + std::chrono::milliseconds(kHeadDeadlineMs);
  ConnectionsChanged.notify_all();
}

bool THttpStatusServer::AnyServing() const {
  for (const auto& [connection, open] : OpenConnections) {
    if (open.Serving) return true;
  }
  return false;
}

void THttpStatusServer::SweepLateHeads() {
  TMutexLock guard(ConnectionsLock);
  while (!Stopping) {
    const TClock::time_point now = TClock::now();
    for (auto& [connection, open] : OpenConnections) {
      if (open.Serving || open.Cut || now < open.HeadDeadline) continue;
      EndSocket(open.Socket);
      open.Cut = true;
      if (!open.Answered) HttpRefused.Add(1, rfHeadDeadline);
    }
    ConnectionsLock.WaitUntil(StopAsked, now + kSweepPeriod);
  }
}

bool THttpStatusServer::Authorized(const std::string& authorization) const {
  if (Token.empty()) return true;
  const std::string prefix = kBearer;
  const bool bearer = authorization.compare(0, prefix.size(), prefix) == 0;
  return SameSecret(bearer ? authorization.substr(prefix.size()) : std::string(), Token) && bearer;
}

THttpStatusServer::TReply THttpStatusServer::Answer(const std::string& method, const std::string& path,
                                                    const std::string& authorization) const {
  bool known = false;
  for (const char* knownMethod : kKnownMethods) known = known || method == knownMethod;
  if (!known) return {400, std::string(), nullptr, {}};
  if (!Authorized(authorization)) {
    return {401, "a token is needed: Authorization: Bearer <token>\n", kTextType, {{"WWW-Authenticate", "Bearer"}}};
  }
  if (method != "GET" && method != "HEAD") {
    // What is served here is read only: its paths answer other methods with
    // 405 and what they allow.
    const bool served = path == "/metrics" || path == "/healthz" || path == "/status.json" || path == "/" ||
                        path == "/status.js" || path == "/status.css";
    if (served) return {405, std::string(), nullptr, {{"Allow", "GET, HEAD"}}};
    return {404, std::string(), nullptr, {}};
  }

  const std::pair<const char*, std::string> noStore = {"Cache-Control", "no-store"};
  if (path == "/metrics") return {200, TMetrics::Render(), "text/plain; version=0.0.4", {noStore}};
  if (path == "/healthz") {
    const std::string problem = ServiceHealth->Problem(std::chrono::milliseconds(kHealthWaitMs));
    return {problem.empty() ? 200u : 503u, (problem.empty() ? "ok" : problem) + "\n", kTextType, {noStore}};
  }
  if (path == "/status.json") {
    return {200, StatusJson(Caption, ServiceHealth->StartStateText(), Log.load()), "application/json; charset=utf-8",
            {noStore}};
  }
  // The page's style and script are files of this server's: its policy
  // lets nothing inline and nothing from elsewhere run or apply.
  const std::pair<const char*, std::string> noSniff = {"X-Content-Type-Options", "nosniff"};
  if (path == "/") {
    return {200,
            StatusPageHtml(StatusJson(Caption, ServiceHealth->StartStateText(), Log.load())),
            "text/html; charset=utf-8",
            {noStore,
             {"Content-Security-Policy",
              "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
              "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
             noSniff}};
  }
  if (path == "/status.js") return {200, StatusPageScript(), "text/javascript; charset=utf-8", {noStore, noSniff}};
  if (path == "/status.css") return {200, StatusPageStyle(), "text/css; charset=utf-8", {noStore, noSniff}};
  return {404, std::string(), nullptr, {}};
}
