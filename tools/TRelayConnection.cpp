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
                                   int hqTimeoutMs, THqLocator& locator, TRelayLog& log)
    : Name("#" + std::to_string(number) + " " + branch->PeerIPAddress() + ":" + std::to_string(branch->PeerPort())),
      Branch(std::move(branch)),
      Tls(tls),
      HqTimeoutMs(hqTimeoutMs),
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
  // Either side may end its sending and still read what comes back.
  Branch->KeepsOpenAtPeerEnd = true;
  Hq.KeepsOpenAtPeerEnd = true;
  // Nothing may end the thread early: the branch's socket must be closed
  // and the line written whatever happens.
  THqAddress hq;
  try {
    hq = Locator.Locate();
    ConnectToService(Hq, hq.Host, hq.Port, HqTimeoutMs, Tls);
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
  // A side may end its sending before the other does (a branch program that
  // shuts down its sending after its request still waits for the answer):
  // the end is passed on, and the other way is carried until it ends too.
  // The line tells the first end.
  bool branchSending = true;
  bool hqSending = true;
  std::string reason;
  while (branchSending || hqSending) {
    // Bytes the HQ's TLS has already taken off the socket wake no wait, so
    // they are passed on first. On connected sockets the wait for a
    // pending connection is a wait for bytes or the peer's end; a side
    // that ended is no longer waited for.
    int ready;
    if (hqSending && Hq.CharactersToRead() > 0) {
      ready = 1;
    } else if (branchSending && hqSending) {
      ready = TStreamSock::WaitForConnection({Branch.get(), &Hq}, -1);
    } else if (branchSending) {
      ready = TStreamSock::WaitForConnection({Branch.get()}, -1) == 0 ? 0 : -1;
    } else {
      ready = TStreamSock::WaitForConnection({&Hq}, -1) == 0 ? 1 : -1;
    }
    if (Interrupted) return "the relay is stopping";
    // Neither side ready (an interrupted wait): the wait starts again.
    if (ready < 0) continue;
    const bool fromBranch = ready == 0;
    std::string why;
    const TPassed passed = fromBranch ? Pass(*Branch, Hq, ToHq, why) : Pass(Hq, *Branch, FromHq, why);
    if (passed == TPassed::Failed) {
      // An HQ that goes after the branch program ended has not refused it.
      if (!branchSending) HqEndedUnanswered = false;
      return reason.empty() ? why : reason;
    }
    if (passed == TPassed::Ended) {
      if (reason.empty()) reason = why;
      if (fromBranch) {
        branchSending = false;
        Hq.EndSending();
      } else {
        hqSending = false;
        Branch->EndSending();
      }
    }
  }
  return reason;
}

TRelayConnection::TPassed TRelayConnection::Pass(TStreamSock& from, TStreamSock& to, uint64_t& count,
                                                 std::string& reason) {
  const bool fromBranch = &from == Branch.get();
  const char* fromName = fromBranch ? "the branch program" : "the HQ";
  const char* toName = fromBranch ? "the HQ" : "the branch program";
  char buffer[kCarryBytes];
  const int received = from.ReadBuffer(buffer, kCarryBytes);
  if (received < 0 && from.ValidSocket() && from.LastReadTimeout()) {
    // Part of a TLS record that is slow to arrive: the wait goes on.
    return TPassed::Carried;
  }
  if (received == 0) {
    reason = std::string(fromName) + " closed the connection";
    // An HQ that ends before any answer of its own refused the relay: there
    // is nothing to wait for.
    HqEndedUnanswered = !fromBranch && FromHq == 0;
    return HqEndedUnanswered ? TPassed::Failed : TPassed::Ended;
  }
  if (received < 0) {
    reason = std::string(fromName) + "'s connection failed: " + SocketErrorText(from.LastCommandStatus());
    HqEndedUnanswered = !fromBranch && FromHq == 0;
    return TPassed::Failed;
  }
  if (to.WriteBuffer(buffer, received) != received) {
    reason = std::string("sending to ") + toName + " failed: " + SocketErrorText(to.LastCommandStatus());
    HqEndedUnanswered = fromBranch && FromHq == 0;
    return TPassed::Failed;
  }
  count += static_cast<uint64_t>(received);
  return TPassed::Carried;
}
