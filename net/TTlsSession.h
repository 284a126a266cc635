// One TLS connection over a connected socket that does not block: the
// handshake, reads and writes as single steps that say what they wait for,
// so that the socket's owner keeps its own time-outs. Owned by the
// TStreamSock of the connection; used by its owning thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "net/SocketCalls.h"
#include "net/TTlsContext.h"

struct ssl_st;

enum class TTlsStatus {
  Ok,         // the step is done
  WantRead,   // wait until the socket is readable, then repeat the step
  WantWrite,  // wait until the socket is writable, then repeat the step
  Closed,     // the peer ended the connection
  Failed,     // the connection cannot go on; FailureReason says why
};

class TTlsSession {
 public:
  // The server side of an accepted connection, or, with a context for
  // clients, the client side that verifies serverName (an IPv4 address or a
  // host name) against the server's certificate.
  TTlsSession(std::shared_ptr<const TTlsContext> context, TSocketHandle handle, const std::string& serverName);
  ~TTlsSession();  // frees the session; the socket stays the owner's
  TTlsSession(const TTlsSession&) = delete;
  TTlsSession& operator=(const TTlsSession&) = delete;

  TTlsStatus Handshake();
  bool Established() const { return Done; }
  TTlsStatus Read(void* buffer, size_t count, size_t& received);
  // A repeated write after WantRead or WantWrite must offer at least the
  // same bytes again (from another buffer if need be).
  TTlsStatus Write(const void* bytes, size_t count, size_t& written);
  // Decrypted bytes waiting to be read; at least 1 while bytes received
  // from the socket wait to be decrypted.
  size_t Pending() const;
  // Tells the peer the connection ends, without waiting for its answer.
  void SendCloseNotify();

  // Why the last step failed: the peer's certificate check, or the
  // protocol error, in OpenSSL's words.
  const std::string& FailureReason() const { return Reason; }
  // The subject common name of the peer's verified certificate; empty
  // without one.
  std::string PeerCommonName() const;

 private:
  TTlsStatus StatusOf(int result);

  const std::shared_ptr<const TTlsContext> Context;
  ssl_st* const Session;
  bool Done = false;
  std::string Reason;
};
