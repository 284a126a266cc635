// The certificates and rules one side of TLS connections is made with: an
// OpenSSL context that speaks TLS 1.2 or newer only. A server context
// presents its certificate chain and, with a trusted CA, requires each
// client to present a certificate that CA signed; a client context verifies
// the server against its trusted CA and may present a certificate of its
// own. Immutable once made, so any thread may make sessions from it.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

struct ssl_ctx_st;

// A TLS setting that cannot be used; the text names the file and the reason.
class ETlsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TTlsFiles {
  std::string Certificate;  // PEM chain, the side's own certificate first
  std::string Key;          // PEM private key of that certificate
  std::string TrustedCa;    // PEM CA the peer's certificate must chain to
};

class TTlsContext {
 public:
  // Certificate and Key are required; TrustedCa, when given, makes client
  // certificates required. Throws ETlsError.
  static std::shared_ptr<const TTlsContext> ForServer(const TTlsFiles& files);
  // TrustedCa is required; Certificate and Key go together or not at all.
  // Throws ETlsError.
  static std::shared_ptr<const TTlsContext> ForClient(const TTlsFiles& files);

  ~TTlsContext();
  TTlsContext(const TTlsContext&) = delete;
  TTlsContext& operator=(const TTlsContext&) = delete;

  ssl_ctx_st* Handle() const { return Context; }
  bool IsServer() const { return Server; }

 private:
  TTlsContext(ssl_ctx_st* context, bool server) : Context(context), Server(server) {}

  ssl_ctx_st* const Context;
  const bool Server;
};

// The text of the oldest error OpenSSL has queued on this thread (and the
// queue emptied), or fallback when there is none.
std::string TakeTlsErrorText(const std::string& fallback);
