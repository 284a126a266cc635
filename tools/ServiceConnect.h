// The one way the tools open a connection to a remote data service: TCP to
// host:port, then, when asked, TLS that verifies the server's certificate.
// Free function; any thread, each with its own socket.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/TStreamSock.h"
#include "net/TTlsContext.h"

// TLS for a connection: the client context (without one the connection stays
// plain) and the name the server's certificate must carry, an IPv4 address
// or a host name (the host connected to when empty).
struct TServiceTls {
  std::shared_ptr<const TTlsContext> Context;
  std::string ServerName;
};

// Connects socket to host:port within timeoutMs, with timeoutMs as its send
// and receive time-outs, and runs the TLS handshake within it when tls has a
// context.
// Raises ERmoError (a Connection failure) saying why, in OpenSSL's words for
// TLS; the socket is closed then.
void ConnectToService(TStreamSock& socket, const std::string& host, uint16_t port, int timeoutMs,
                      const TServiceTls& tls);
