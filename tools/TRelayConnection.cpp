#include "tools/TRelayConnection.h"

#include <exception>

#include "platform/GbkText.h"
#include "platform/WinsockError.h"
#include "tools/ERmoError.h"
#include "tools/THqLocator.h"
#include "tools/TRelayLog.h"

namespace {

// A TLS record's worth of plain bytes: each read is passed on as one write,
// which TLS sends as one record.
constexpr int kCarryBytes = 16384;

}  // namespace

TRelayConnection::TRelayConnection(uint64_t number, std::unique_ptr<TStreamSock> branch, const TServiceTls& tls,
                                   THqLocator& locator, TRelayLog& log)
    : Name("#" + std::to_string(number) + " " + branch->PeerIPAddress() + ":" + std::to_string(branch->PeerPort())),
      Branch(std::move(branch)),
      Tls(tls),
      Locator(locator),
      Log(log),
      Worker([this] { Run(); }) {}

TRelayConnection::~TRelayConnection() { Worker.join(); }

void TRelayConnection::Interrupt() {
  Interrupted = true;
  Branch->Shutdown();
  Hq.Shutdown();
}

void TRelayConnection::Run() {
  // Results leave in large sends rather than small ones.
  Branch->OutputBufferSize = TBlockSizeFlags::bsfHUGE;
  // Nothing may end the thread early: the branch's socket must be closed
  // and the line written whatever happens.
  THqAddress hq;
  try {
    hq = Locator.Locate();
    ConnectToService(Hq, hq.Host, hq.Port, TStreamSock::kTimeoutMs, Tls);
  } catch (const std::exception& error) {
    if (!hq.Host.empty()) Locator.Forget(hq);
    // The branch program sees a lost connection, as when the HQ is down.
    Branch->Disconnect();
    Log.Line(Name + " failed: " + GbkToUtf8(error.what()));
    Done = true;
    return;
  }
  const std::string route = Name + " to " + hq.Host + ":" + std::to_string(hq.Port);
  Log.Line(route + " opened, server certificate CN \"" + Hq.TlsPeerName() + "\"");
  std::string reason;
  try {
    reason = Carry();
  } catch (const std::exception& error) {
    reason = std::string("the relay failed: ") + error.what();
  }
  Branch->CloseGraceful();
  Hq.CloseGraceful();
  if (HqEndedUnanswered) {
    // With TLS 1.3 the HQ checks the relay's certificate after the relay's
    // side of the handshake is done: a refusal shows only as the end of the
    // connection before the HQ's first answer.
    Log.Line(route +
             " failed: the HQ ended the connection before answering, as it does when it refuses the "
             "relay's certificate (" +
             (Hq.TlsFailureReason().empty() ? reason : Hq.TlsFailureReason()) + ")");
  } else {
    Log.Line(route + " closed, " + std::to_string(ToHq) + " bytes to the HQ, " + std::to_string(FromHq) +
             " bytes from the HQ: " + reason);
  }
  Done = true;
}

std::string TRelayConnection::Carry() {
  std::string reason;
  for (;;) {
    // Bytes the HQ's TLS has already taken off the socket wake no wait, so
    // they are passed on first. On connected sockets the wait for a
    // pending connection is a wait for bytes or the peer's end.
    const int ready = Hq.CharactersToRead() > 0 ? 1 : TStreamSock::WaitForConnection({Branch.get(), &Hq}, -1);
    if (Interrupted) return "the relay is stopping";
    // Neither side ready (-1, an interrupted wait): the wait starts again.
    if (ready == 0 && !Pass(*Branch, Hq, ToHq, reason)) return reason;
    if (ready == 1 && !Pass(Hq, *Branch, FromHq, reason)) return reason;
  }
}

bool TRelayConnection::Pass(TStreamSock& from, TStreamSock& to, uint64_t& count, std::string& reason) {
  const bool fromBranch = &from == Branch.get();
  const char* fromName = fromBranch ? "the branch program" : "the HQ";
  const char* toName = fromBranch ? "the HQ" : "the branch program";
  char buffer[kCarryBytes];
  const int received = from.ReadBuffer(buffer, kCarryBytes);
  if (received < 0 && from.ValidSocket() && from.LastReadTimeout()) {
    // Part of a TLS record that is slow to arrive: the wait goes on.
    return true;
  }
  if (received <= 0) {
    reason = received == 0
                 ? std::string(fromName) + " closed the connection"
                 : std::string(fromName) + "'s connection failed: " + SocketErrorText(from.LastCommandStatus());
    HqEndedUnanswered = !fromBranch && FromHq == 0;
    return false;
  }
  if (to.WriteBuffer(buffer, received) != received) {
    reason = std::string("sending to ") + toName + " failed: " + SocketErrorText(to.LastCommandStatus());
    HqEndedUnanswered = fromBranch && FromHq == 0;
    return false;
  }
  count += static_cast<uint64_t>(received);
  return true;
}
