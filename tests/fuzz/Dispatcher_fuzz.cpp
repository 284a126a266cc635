// Whatever a greeted client sends, the remote data service answers within the
// protocol and survives: each input is sent over a fresh loopback connection
// to one running service on an embedded database, the client's sending side
// is closed, and every reply is read until the server closes. A last
// well-formed request on a new connection must still be answered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "net/IntegerFrame.h"
#include "net/ProtocolCodes.h"
#include "service/TRmodbSvr.h"

namespace {

TRmodbSvr& Service() {
  static std::unique_ptr<TIOer> log = std::make_unique<TIOer>(false, "", false);
  static std::unique_ptr<TRmodbSvr> server = [] {
    auto service = std::make_unique<TRmodbSvr>(0, log.get(), true);
    service->WaitUntilListening();
    const auto file = std::filesystem::temp_directory_path() / ("hubsvc-fuzz-" + std::to_string(getpid()) + ".mdb");
    service->SvrInfo.DbInfo.DbType = "Access";
    service->SvrInfo.DbInfo.DbName = file.string();
    service->SvrInfo.SvrKind = "ZIRuvuvo";
    service->StartService();
    return service;
  }();
  return *server;
}

int Connect(uint16_t port) {
  int handle = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  timeval wait{10, 0};
  setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return handle;
}

void SendAll(int handle, const void* bytes, size_t size) {
  const char* next = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t sent = send(handle, next, size, MSG_NOSIGNAL);
    if (sent <= 0) return;
    next += sent;
    size -= static_cast<size_t>(sent);
  }
}

// Reads until the server closes; false when it went silent instead.
bool DrainUntilClosed(int handle) {
  char buffer[65536];
  for (;;) {
    ssize_t got = recv(handle, buffer, sizeof buffer, 0);
    if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
    if (got < 0) return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TRmodbSvr& service = Service();
  const uint16_t port = service.ListeningPort();
  int handle = Connect(port);
  const std::string greeting = PutInteger(protocol::kGreetingFirst) + PutInteger(protocol::kGreetingSecond);
  SendAll(handle, greeting.data(), greeting.size());
  SendAll(handle, data, size);
  shutdown(handle, SHUT_WR);
  if (!DrainUntilClosed(handle)) __builtin_trap();  // a session that never ends
  close(handle);

  // The service still answers a well-formed request.
  handle = Connect(port);
  const std::string ping = greeting + PutInteger(protocol::kCmdClose);
  SendAll(handle, ping.data(), ping.size());
  char reply[kIntegerFrameSize];
  if (recv(handle, reply, sizeof reply, MSG_WAITALL) != sizeof reply || GetInteger(reply) != protocol::kAccepted) {
    __builtin_trap();
  }
  close(handle);
  return 0;
}
