#include "net/TTlsSession.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <climits>

namespace {

// Errors that say the peer's first bytes were no TLS record at all (another
// protocol spoken to the TLS port), rather than a handshake that failed.
bool IsNoTlsHandshake(unsigned long error) {
  if (ERR_GET_LIB(error) != ERR_LIB_SSL) return false;
  switch (ERR_GET_REASON(error)) {
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_HTTP_REQUEST:
    case SSL_R_HTTPS_PROXY_REQUEST:
    case SSL_R_UNEXPECTED_MESSAGE:
    case SSL_R_UNEXPECTED_RECORD:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
    case SSL_R_RECORD_LENGTH_MISMATCH:
    case SSL_R_UNKNOWN_PROTOCOL: return true;
    default: return false;
  }
}

// A step's errors are read from the queue, which must be empty before it;
// failures empty it already, so it is cleared only in the rare case it is
// not (clearing costs as much as a small record's encryption).
void ClearErrorQueue() {
  if (ERR_peek_error() != 0) ERR_clear_error();
}

}  // namespace

TTlsSession::TTlsSession(std::shared_ptr<const TTlsContext> context, TSocketHandle handle,
                         const std::string& serverName)
    : Context(std::move(context)), Session(SSL_new(Context->Handle())) {
  if (Session == nullptr) throw ETlsError(TakeTlsErrorText("cannot make a TLS session"));
  // OpenSSL takes a Winsock SOCKET as an int too.
  SSL_set_fd(Session, static_cast<int>(handle));
  if (Context->IsServer()) {
    SSL_set_accept_state(Session);
    return;
  }
  SSL_set_connect_state(Session);
  if (serverName.empty()) return;
  uint32_t address = 0;
  if (sockets::ParseDottedQuad(serverName, address)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(Session), serverName.c_str());
  } else {
    // SSL_set_tlsext_host_name without its C cast.
    SSL_ctrl(Session, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(serverName.c_str()));
    SSL_set1_host(Session, serverName.c_str());
  }
}

TTlsSession::~TTlsSession() { SSL_free(Session); }

TTlsStatus TTlsSession::StatusOf(int result) {
  const int savedError = sockets::NativeError();
  switch (SSL_get_error(Session, result)) {
    case SSL_ERROR_WANT_READ: return TTlsStatus::WantRead;
    case SSL_ERROR_WANT_WRITE: return TTlsStatus::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
      Reason = "the peer closed the connection";
      return TTlsStatus::Closed;
    case SSL_ERROR_SYSCALL:
      if (ERR_peek_error() == 0) {
        ERR_clear_error();
        if (sockets::WouldWait(savedError)) return TTlsStatus::WantRead;
        Reason = savedError == 0 ? "the peer closed the connection" : sockets::NativeErrorText(savedError);
        return savedError == 0 ? TTlsStatus::Closed : TTlsStatus::Failed;
      }
      break;
    default: break;
  }
  const long verified = SSL_get_verify_result(Session);
  if (!Done && verified != X509_V_OK) {
    ERR_clear_error();
    Reason = std::string(Context->IsServer() ? "client" : "server") + " certificate: " +
             X509_verify_cert_error_string(verified);
  } else {
    const bool noHandshake = !Done && IsNoTlsHandshake(ERR_peek_error());
    Reason = TakeTlsErrorText("TLS protocol error");
    if (noHandshake) Reason = "not a TLS handshake (" + Reason + ")";
  }
  return TTlsStatus::Failed;
}

TTlsStatus TTlsSession::Handshake() {
  if (Done) return TTlsStatus::Ok;
  ERR_clear_error();
  const int result = SSL_do_handshake(Session);
  if (result == 1) {
    Done = true;
    return TTlsStatus::Ok;
  }
  return StatusOf(result);
}

TTlsStatus TTlsSession::Read(void* buffer, size_t count, size_t& received) {
  received = 0;
  ClearErrorQueue();
  sockets::ClearNativeError();
  const int result = SSL_read_ex(Session, buffer, count, &received);
  if (result == 1) return TTlsStatus::Ok;
  return StatusOf(result);
}

TTlsStatus TTlsSession::Write(const void* bytes, size_t count, size_t& written) {
  written = 0;
  ClearErrorQueue();
  sockets::ClearNativeError();
  const int result = SSL_write_ex(Session, bytes, count, &written);
  if (result == 1) return TTlsStatus::Ok;
  return StatusOf(result);
}

size_t TTlsSession::Pending() const {
  // Bytes read ahead from the socket but not yet decrypted count too: the
  // socket no longer shows them as readable.
  const size_t decrypted = static_cast<size_t>(SSL_pending(Session));
  return decrypted > 0 ? decrypted : (SSL_has_pending(Session) == 1 ? 1 : 0);
}

void TTlsSession::SendCloseNotify() {
  if (!Done) return;
  ERR_clear_error();
  SSL_shutdown(Session);
  ERR_clear_error();
}

std::string TTlsSession::PeerCommonName() const {
  X509* certificate = SSL_get0_peer_certificate(Session);
  if (certificate == nullptr) return "";
  X509_NAME* subject = X509_get_subject_name(certificate);
  const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0) return "";
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  unsigned char* text = nullptr;
  const int length = ASN1_STRING_to_UTF8(&text, data);
  if (length < 0) return "";
  std::string name(reinterpret_cast<char*>(text), static_cast<size_t>(length));
  OPENSSL_free(text);
  return name;
}
