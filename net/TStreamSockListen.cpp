// The listening side: opening the listener, waiting for connections and
// accepting them.
#include <vector>

#include "net/TStreamSock.h"
#include "platform/WinsockError.h"

bool TStreamSock::Listen(uint16_t port, int backlog, bool useNagle) {
  CloseGraceful();
  Status = 0;
  SetHandle(sockets::OpenSocket(false));
  if (Handle == kNoSocket) {
    SetStatusFromLastError();
    return false;
  }
  ApplyConnectionOptions(useNagle);
  sockets::AllowRebind(Handle);
  sockets::TAddress local{0, port};  // all addresses
  if (BindTo.size() > 7 && !sockets::ParseDottedQuad(BindTo, local.Host)) {
    Status = wsa::kAddressNotAvailable;
    CloseHandle(false);
    return false;
  }
  if (!sockets::BindAndListen(Handle, local, backlog)) {
    SetStatusFromLastError();
    CloseHandle(false);
    return false;
  }
  return true;
}

bool TStreamSock::AcceptInto(std::unique_ptr<TStreamSock>& slot) {
  if (Handle == kNoSocket || !PollReady(false)) return false;
  sockets::TAddress peer;
  const TSocketHandle accepted = sockets::Accept(Handle, peer);
  if (accepted == kNoSocket) {
    SetStatusFromLastError();
    return false;
  }
  if (!slot) slot = std::make_unique<TStreamSock>();
  slot->Adopt(accepted);
  slot->PeerAddress = sockets::FormatHost(peer.Host);
  slot->PeerPortNumber = peer.Port;
  // TCP_NODELAY is inherited from the listening socket; the time-outs and
  // buffers are set again so that they hold whatever the kernel copies.
  slot->ApplyConnectionOptions(!sockets::NoDelay(Handle));
  return true;
}

size_t TStreamSock::PendingConnections() const {
  return Handle == kNoSocket ? 0 : sockets::PendingConnections(Handle);
}

int TStreamSock::WaitForConnection(std::initializer_list<TStreamSock*> listeners, TSocketHandle wakeHandle) {
  std::vector<sockets::TWaitEntry> entries;
  std::vector<int> indexes;
  int index = 0;
  for (TStreamSock* listener : listeners) {
    if (listener->Handle != kNoSocket) {
      entries.push_back({listener->Handle});
      indexes.push_back(index);
    }
    ++index;
  }
  entries.push_back({wakeHandle});
  if (sockets::WaitForSockets(entries, std::chrono::microseconds(-1)) <= 0) return -1;
  // An error or hang-up counts as pending: the accept reports it.
  for (size_t i = 0; i + 1 < entries.size(); ++i) {
    if (entries[i].Ready) return indexes[i];
  }
  return -1;
}
