#include "TScriptedEndpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "net/IntegerFrame.h"
#include "net/ProtocolCodes.h"
#include "net/ProtocolFrames.h"
#include "net/XorHex.h"

namespace {

constexpr int kReadWaitMs = 5000;

// Exactly count bytes, or fewer when the client closes, resets or stays
// silent for kReadWaitMs.
std::string ReadBytes(int connection, size_t count) {
  std::string bytes;
  char buffer[4096];
  while (bytes.size() < count) {
    pollfd entry{connection, POLLIN, 0};
    if (poll(&entry, 1, kReadWaitMs) <= 0) break;
    ssize_t received = recv(connection, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
    if (received <= 0) break;
    bytes.append(buffer, static_cast<size_t>(received));
  }
  return bytes;
}

bool ReadInteger(int connection, int32_t& value) {
  const std::string bytes = ReadBytes(connection, kIntegerFrameSize);
  if (bytes.size() != kIntegerFrameSize) return false;
  value = GetInteger(bytes.data());
  return true;
}

void SendInteger(int connection, int32_t value) {
  const std::string bytes = PutInteger(value);
  send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

}  // namespace

TScriptedEndpoint::TScriptedEndpoint(const std::string& address, uint16_t port, int32_t greetingReply,
                                     std::string answer, int answerDelayMs)
    : GreetingReply(greetingReply), Answer(std::move(answer)), AnswerDelayMs(answerDelayMs) {
  Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(Listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  socklen_t length = sizeof local;
  if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
      bind(Listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || listen(Listener, 8) != 0 ||
      getsockname(Listener, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    close(Listener);
    throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port));
  }
  ListenPort = ntohs(local.sin_port);
  Worker = std::thread([this] { Run(); });
}

TScriptedEndpoint::~TScriptedEndpoint() {
  {
    std::lock_guard<std::mutex> guard(Lock);
    Stopping = true;
  }
  Worker.join();
  close(Listener);
}

std::vector<TScriptedEndpoint::TVisit> TScriptedEndpoint::Visits(size_t count, int waitMs) {
  std::unique_lock<std::mutex> guard(Lock);
  Changed.wait_for(guard, std::chrono::milliseconds(waitMs), [&] { return Ended.size() >= count; });
  return Ended;
}

void TScriptedEndpoint::Run() {
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(Lock);
      if (Stopping) return;
    }
    pollfd entry{Listener, POLLIN, 0};
    if (poll(&entry, 1, 20) <= 0) continue;
    const int connection = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    TVisit visit = Serve(connection);
    close(connection);
    std::lock_guard<std::mutex> guard(Lock);
    Ended.push_back(std::move(visit));
    Changed.notify_all();
  }
}

TScriptedEndpoint::TVisit TScriptedEndpoint::Serve(int connection) {
  TVisit visit;
  for (int i = 0; i < 2; ++i) {
    int32_t value;
    if (!ReadInteger(connection, value)) return visit;
    visit.Greeting.push_back(value);
  }
  SendInteger(connection, GreetingReply);
  if (GreetingReply == protocol::kAccepted && ReadInteger(connection, visit.Code)) {
    visit.Requested = true;
    int32_t length;
    if (ReadInteger(connection, length) && length >= 0) {
      const std::string encoded = ReadBytes(connection, static_cast<size_t>(length));
      try {
        visit.Request = XorHexDecode(encoded, kXorHexKey);
      } catch (const std::exception&) {
        visit.Request = "(undecodable) " + encoded;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(AnswerDelayMs));
      const std::string frame = PutText(Answer);
      send(connection, frame.data(), frame.size(), MSG_NOSIGNAL);
    }
  }
  // The visit ends when the client closes: until then a further command
  // (a second greeting, say) would still count.
  int32_t more;
  while (ReadInteger(connection, more)) visit.Requested = true;
  return visit;
}
