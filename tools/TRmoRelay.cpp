#include "tools/TRmoRelay.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "platform/WinsockError.h"
#include "tools/ERmoError.h"
#include "tools/THqLocator.h"
#include "tools/TRelayConnection.h"
#include "tools/TRelayLog.h"

namespace {

// Branch sites run tens of programs; a longer queue only hides a stall.
constexpr int kListenBacklog = 64;

}  // namespace

TRmoRelay::TRmoRelay(TRelaySettings settings, THqLocator& locator, TRelayLog& log)
    : Settings(std::move(settings)), Locator(locator), Log(log) {}

TRmoRelay::~TRmoRelay() { Stop(); }

void TRmoRelay::Start() {
  Listener.BindTo = Settings.ListenAddress;
  // Branch requests are small frames: they go on at once.
  if (!Listener.Listen(Settings.ListenPort, kListenBacklog, false)) {
    throw ERmoError(TRmoFailure::Connection, "cannot listen on " + Settings.ListenAddress + ":" +
                                                 std::to_string(Settings.ListenPort) + ": " +
                                                 SocketErrorText(Listener.LastCommandStatus()));
  }
  Log.Line("listening on " + Settings.ListenAddress + ":" + std::to_string(Listener.LocalPort()) +
           ", relaying over TLS to " + Locator.Description());
  Acceptor = std::thread([this] { AcceptLoop(); });
}

void TRmoRelay::Stop() {
  if (!Acceptor.joinable()) return;
  Stopping = true;
  // The wake-up stays uncleared, so the accept thread stays woken.
  StopEvent.Signal();
  Acceptor.join();
  Listener.CloseGraceful();
  Log.Line("stopped");
}

void TRmoRelay::AcceptLoop() {
  while (!Stopping) {
    if (TStreamSock::WaitForConnection({&Listener}, StopEvent.Handle()) != 0 || Stopping) continue;
    std::unique_ptr<TStreamSock> branch;
    if (!Listener.AcceptInto(branch)) {
      Log.Line("cannot accept a connection: " + SocketErrorText(Listener.LastCommandStatus()));
      // Out of descriptors, say: the connection stays queued until some close.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    Reap();
    try {
      Connections.push_back(
          std::make_unique<TRelayConnection>(++Accepted, std::move(branch), Settings.Tls,
                                             Settings.HqTimeoutMs, Locator, Log));
    } catch (const std::system_error& error) {
      // The branch's socket went with the connection that could not start.
      Log.Line("#" + std::to_string(Accepted) + " failed: no thread for it: " + error.what());
    }
  }
  for (auto& connection : Connections) connection->Interrupt();
  Connections.clear();
}

void TRmoRelay::Reap() {
  Connections.remove_if([](const std::unique_ptr<TRelayConnection>& connection) { return connection->Finished(); });
}
