#include "tools/ServiceConnect.h"

#include "platform/WinsockError.h"
#include "tools/ERmoError.h"

void ConnectToService(TStreamSock& socket, const std::string& host, uint16_t port, int timeoutMs,
                      const TServiceTls& tls) {
  const std::string peer = host + ":" + std::to_string(port);
  TNewConnect target;
  target.Address = host;
  target.Port = port;
  target.UseNagle = false;  // requests are small frames written one by one
  target.TimeoutMs = timeoutMs;
  if (!socket.ConnectTo(target)) {
    // The socket layer reports a failed name lookup as a fault.
    const int status = socket.LastCommandStatus();
    throw ERmoError(
        TRmoFailure::Connection,
        "cannot connect to " + peer + ": " + (status == wsa::kFault ? "host name not found" : SocketErrorText(status)));
  }
  socket.SetTimeouts(timeoutMs);
  if (!tls.Context) return;
  std::string reason;
  if (!socket.StartTlsClient(tls.Context, tls.ServerName.empty() ? host : tls.ServerName, reason)) {
    throw ERmoError(TRmoFailure::Connection, "TLS with " + peer + " failed: " + reason);
  }
}
