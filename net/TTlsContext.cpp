#include "net/TTlsContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <utility>

namespace {

// The context being set up; freed unless handed to a TTlsContext.
struct TContextBuilder {
  SSL_CTX* Context = nullptr;
  ~TContextBuilder() { SSL_CTX_free(Context); }
  SSL_CTX* Release() { return std::exchange(Context, nullptr); }
};

SSL_CTX* NewContext(const SSL_METHOD* method) {
  SSL_CTX* context = SSL_CTX_new(method);
  if (context == nullptr) throw ETlsError(TakeTlsErrorText("cannot make a TLS context"));
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // A connection's write may stop part-way and be taken up again later from
  // another copy of the same bytes.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  // A record's header and body, and often the next request, come in one
  // receive call instead of two.
  SSL_CTX_set_read_ahead(context, 1);
  return context;
}

void LoadCertificateAndKey(SSL_CTX* context, const TTlsFiles& files) {
  if (SSL_CTX_use_certificate_chain_file(context, files.Certificate.c_str()) != 1) {
    throw ETlsError("TLS certificate " + files.Certificate + ": " + TakeTlsErrorText("cannot be read"));
  }
  if (SSL_CTX_use_PrivateKey_file(context, files.Key.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw ETlsError("TLS key " + files.Key + ": " + TakeTlsErrorText("cannot be read"));
  }
  if (SSL_CTX_check_private_key(context) != 1) {
    throw ETlsError("TLS key " + files.Key + ": " + TakeTlsErrorText("does not belong to the certificate"));
  }
}

void LoadTrustedCa(SSL_CTX* context, const std::string& file) {
  if (SSL_CTX_load_verify_locations(context, file.c_str(), nullptr) != 1) {
    throw ETlsError("TLS CA " + file + ": " + TakeTlsErrorText("cannot be read"));
  }
}

}  // namespace

std::string TakeTlsErrorText(const std::string& fallback) {
  const unsigned long error = ERR_get_error();
  ERR_clear_error();
  if (error == 0) return fallback;
  const char* reason = ERR_reason_error_string(error);
  if (reason != nullptr) return reason;
  char text[256];
  ERR_error_string_n(error, text, sizeof text);
  return text;
}

std::shared_ptr<const TTlsContext> TTlsContext::ForServer(const TTlsFiles& files) {
  if (files.Certificate.empty() || files.Key.empty()) throw ETlsError("TLS needs a certificate and its key");
  TContextBuilder builder;
  builder.Context = NewContext(TLS_server_method());
  // Idle connections give their record buffers back, so that hundreds of
  // idle branches cost little memory; a client holds one connection and
  // keeps them.
  SSL_CTX_set_mode(builder.Context, SSL_MODE_RELEASE_BUFFERS);
  LoadCertificateAndKey(builder.Context, files);
  if (!files.TrustedCa.empty()) {
    LoadTrustedCa(builder.Context, files.TrustedCa);
    // Branches are told which CA is asked for, and one without a
    // certificate it signed does not get past the handshake.
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(files.TrustedCa.c_str());
    if (names == nullptr) throw ETlsError("TLS CA " + files.TrustedCa + ": " + TakeTlsErrorText("holds no certificate"));
    SSL_CTX_set_client_CA_list(builder.Context, names);
    SSL_CTX_set_verify(builder.Context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  // Resumed sessions would skip the client certificate's check against a
  // CA file reloaded since; every connection does the whole handshake.
  SSL_CTX_set_session_cache_mode(builder.Context, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(builder.Context, SSL_OP_NO_TICKET);
  SSL_CTX_set_num_tickets(builder.Context, 0);
  return std::shared_ptr<const TTlsContext>(new TTlsContext(builder.Release(), true));
}

std::shared_ptr<const TTlsContext> TTlsContext::ForClient(const TTlsFiles& files) {
  if (files.TrustedCa.empty()) throw ETlsError("TLS needs the CA that signed the server's certificate");
  if (files.Certificate.empty() != files.Key.empty()) throw ETlsError("TLS needs both a certificate and its key");
  TContextBuilder builder;
  builder.Context = NewContext(TLS_client_method());
  LoadTrustedCa(builder.Context, files.TrustedCa);
  if (!files.Certificate.empty()) LoadCertificateAndKey(builder.Context, files);
  SSL_CTX_set_verify(builder.Context, SSL_VERIFY_PEER, nullptr);
  return std::shared_ptr<const TTlsContext>(new TTlsContext(builder.Release(), false));
}

TTlsContext::~TTlsContext() { SSL_CTX_free(Context); }
