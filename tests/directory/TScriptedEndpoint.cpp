/*
 * Plays a scripted directory endpoint for tests. The constructor binds a listener and starts a
 * worker thread whose Run loop accepts one connection at a time and hands it to Serve. Serve reads
 * the two greeting integers and replies with the fixed greeting reply; when that reply accepts, it
 * reads one command and its length-prefixed text, answers with the fixed text, then drains until
 * the client closes. Each finished visit is appended to Ended under Lock and announced on Changed,
 * which Visits waits on.
 */
#include "TScriptedEndpoint.h"

#include <array>
#include <chrono>
#include <stdexcept>
#include <string_view>

#include "net/IntegerFrame.h"
#include "net/ProtocolCodes.h"
#include "net/ProtocolFrames.h"
#include "net/XorHex.h"

namespace {

// Each wait in ReadBytes gives up after this long without data, so a silent client ends its visit
// 5 s after its last byte.
constexpr int kReadWaitMs = 5000;

bool WaitReadable(TSocketHandle handle, int timeoutMs) {
  std::array<sockets::TWaitEntry, 1> entry{{{handle, false, false}}};
  return sockets::WaitForSockets(entry, std::chrono::milliseconds(timeoutMs)) > 0;
}

// Exactly count bytes, or fewer when the client closes, resets or stays
// silent for kReadWaitMs.
std::string ReadBytes(TSocketHandle connection, size_t count) {
  std::string bytes;
  char buffer[4096];
  while (bytes.size() < count) {
    if (!WaitReadable(connection, kReadWaitMs)) break;
    // Capping each receive at the bytes still missing leaves the next frame's bytes in the socket
    // for the following read.
    const int received = sockets::Receive(connection, buffer, std::min(sizeof buffer, count - bytes.size()));
    if (received <= 0) break;
    bytes.append(buffer, static_cast<size_t>(received));
  }
  return bytes;
}

bool ReadInteger(TSocketHandle connection, int32_t& value) {
  const std::string bytes = ReadBytes(connection, kIntegerFrameSize);
  // A short read means the client stopped before or inside the frame; value is then left
  // untouched.
  if (bytes.size() != kIntegerFrameSize) return false;
  value = GetInteger(bytes.data());
  return true;
}

// The frames are small: the connection's send buffer takes them whole.
void SendBytes(TSocketHandle connection, const std::string& bytes) {
  const std::array<std::string_view, 1> pieces{bytes};
  sockets::SendNow(connection, pieces, true);
}

}  // namespace

TScriptedEndpoint::TScriptedEndpoint(const std::string& address, uint16_t port, int32_t greetingReply,
                                     std::string answer, int answerDelayMs)
    : GreetingReply(greetingReply), Answer(std::move(answer)), AnswerDelayMs(answerDelayMs) {
  sockets::TAddress local{0, port};
  Listener = sockets::OpenSocket(false);
  if (Listener != kNoSocket) sockets::AllowRebind(Listener);
  if (Listener == kNoSocket || !sockets::ParseDottedQuad(address, local.Host) ||
      !sockets::BindAndListen(Listener, local, 8)) {
    // The destructor does not run when the constructor throws, so the socket is closed here.
    if (Listener != kNoSocket) sockets::CloseSocket(Listener);
    throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port));
  }
  // With port 0 this reads back the port the system chose; Port() reports it.
  ListenPort = sockets::LocalPort(Listener);
  Worker = std::thread([this] { Run(); });
}

TScriptedEndpoint::~TScriptedEndpoint() {
  {
    std::lock_guard<std::mutex> guard(Lock);
    // Run checks Stopping only between connections and idle waits, so join returns once the
    // current visit has ended.
    Stopping = true;
  }
  Worker.join();
  sockets::CloseSocket(Listener);
}

std::vector<TScriptedEndpoint::TVisit> TScriptedEndpoint::Visits(size_t count, int waitMs) {
  std::unique_lock<std::mutex> guard(Lock);
  // On timeout this returns the visits ended so far; the copy lets the caller read them without
  // the lock.
  Changed.wait_for(guard, std::chrono::milliseconds(waitMs), [&] { return Ended.size() >= count; });
  return Ended;
}

void TScriptedEndpoint::Run() {
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(Lock);
      if (Stopping) return;
    }
    // The 20 ms wait keeps Stopping checked while no client connects.
    if (!WaitReadable(Listener, 20)) continue;
    sockets::TAddress peer;
    const TSocketHandle connection = sockets::Accept(Listener, peer);
    if (connection == kNoSocket) continue;
    TVisit visit = Serve(connection);
    sockets::CloseSocket(connection);
    std::lock_guard<std::mutex> guard(Lock);
    Ended.push_back(std::move(visit));
    Changed.notify_all();
  }
}

TScriptedEndpoint::TVisit TScriptedEndpoint::Serve(TSocketHandle connection) {
  TVisit visit;
  for (int i = 0; i < 2; ++i) {
    int32_t value;
    // A client that leaves mid-greeting gives a visit with fewer than two greeting values and gets
    // no reply.
    if (!ReadInteger(connection, value)) return visit;
    visit.Greeting.push_back(value);
  }
  SendBytes(connection, PutInteger(GreetingReply));
  if (GreetingReply == protocol::kAccepted && ReadInteger(connection, visit.Code)) {
    visit.Requested = true;
    int32_t length;
    // A negative length reads no text and sends no answer.
    if (ReadInteger(connection, length) && length >= 0) {
      const std::string encoded = ReadBytes(connection, static_cast<size_t>(length));
      try {
        visit.Request = XorHexDecode(encoded, kXorHexKey);
      } catch (const std::exception&) {
        visit.Request = "(undecodable) " + encoded;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(AnswerDelayMs));
      SendBytes(connection, PutText(Answer));
    }
  }
  // The visit ends when the client closes: until then a further command
  // (a second greeting, say) would still count.
  int32_t more;
  while (ReadInteger(connection, more)) visit.Requested = true;
  return visit;
}
