// The outgoing connection: the address as the Windows parser reads it, and a
// connect that keeps to its time-out.
#include <algorithm>

#include "net/TStreamSock.h"
#include "platform/WinsockError.h"

namespace {

bool IsDottedAddress(const std::string& address) {
  return !address.empty() &&
         std::all_of(address.begin(), address.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

}  // namespace

std::string NormaliseAddress(const std::string& address) {
  std::string text = "." + address;
  for (size_t at; (at = text.find(".0")) != std::string::npos;) text.erase(at + 1, 1);
  for (size_t at; (at = text.find("..")) != std::string::npos;) text.insert(at + 1, "0");
  if (text.back() == '.') text += '0';
  return text.substr(1);
}

bool TStreamSock::ConnectTo(const TNewConnect& target) {
  CloseGraceful();
  Status = 0;
  const std::string address = NormaliseAddress(target.Address);
  uint32_t host = 0;
  if (IsDottedAddress(address)) {
    // Read as the Windows parser reads it: "127.1" is 127.0.0.1 and "10.1.2"
    // is 10.1.0.2. Normalised, no part has a leading zero left, so none is
    // taken for octal.
    if (!sockets::ParseAddress(address, host)) {
      Status = wsa::kAddressNotAvailable;
      return false;
    }
  } else if (!sockets::LookUpHost(address, host)) {
    Status = wsa::kFault;
    return false;
  }

  SetHandle(sockets::OpenSocket(target.UseUDP));
  if (Handle == kNoSocket) {
    SetStatusFromLastError();
    return false;
  }
  if (!target.UseNagle) sockets::SetNoDelay(Handle);
  if (!ConnectWithin({host, target.Port}, target.TimeoutMs)) {
    CloseHandle(false);
    return false;
  }
  PeerAddress = sockets::FormatHost(host);
  PeerPortNumber = target.Port;
  if (!target.UseBlocking) SetBlocking(false);
  ApplyConnectionOptions(target.UseNagle);
  return true;
}

bool TStreamSock::ConnectWithin(sockets::TAddress peer, int timeoutMs) {
  // A blocking connect to a host that drops the request would wait for all
  // of the system's retries: the connect does not block, and the wait for
  // its end keeps to the time-out. The socket blocks again after.
  SetBlocking(false);
  int status = sockets::StartConnect(Handle, peer);
  if (status == wsa::kInProgress) {
    if (!WaitWithin(true, timeoutMs)) {
      Status = wsa::kTimedOut;
      return false;
    }
    status = sockets::ConnectOutcome(Handle);
  }
  SetBlocking(true);
  Status = status;
  return status == wsa::kNoError;
}
