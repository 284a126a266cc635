#include "tools/TRmoClientSession.h"

#include <algorithm>
#include <climits>

#include "adtg/AdtgReader.h"
#include "net/ProtocolCodes.h"
#include "net/StreamErrors.h"
#include "net/StreamPacking.h"
#include "net/IntegerFrame.h"
#include "net/ProtocolFrames.h"
#include "net/XorHex.h"
#include "platform/WinsockError.h"
#include "tools/ERmoError.h"

namespace {

void CheckFrameSize(const std::string& body) {
  if (body.size() > static_cast<size_t>(INT32_MAX)) {
    throw ERmoError(TRmoFailure::Connection, "a request frame cannot carry 2 GiB or more");
  }
}

// The dispatcher's answer to a command sent before a required login.
const std::string kLoginRequired = "错误,无效的用户登陆信息!";

}  // namespace

TRmoClientSession::TRmoClientSession(const std::string& host, uint16_t port, int timeoutMs, const TServiceTls& tls)
    : Peer(host + ":" + std::to_string(port)), TimeoutMs(timeoutMs) {
  ConnectToService(Socket, host, port, TimeoutMs, tls);
  // Batches and blobs leave in large sends rather than 512-byte ones.
  Socket.OutputBufferSize = TBlockSizeFlags::bsfHUGE;
  // With TLS 1.3 the server checks the client's certificate after the
  // client's side of the handshake is done: a refusal shows only as the end
  // of the connection before the greeting is answered.
  AwaitingTlsVerdict = tls.Context != nullptr;
  SendInteger(protocol::kGreetingFirst);
  SendInteger(protocol::kGreetingSecond);
  const int32_t answer = ReceiveInteger();
  AwaitingTlsVerdict = false;
  if (answer == protocol::kRefused) throw ERmoError(TRmoFailure::Connection, Peer + " refused the greeting");
  if (answer != protocol::kAccepted) {
    Socket.Disconnect();
    throw ERmoError(TRmoFailure::Connection, Peer + " is not a remote data service: it answered the greeting with " +
                                                 std::to_string(answer));
  }
}

TRmoClientSession::~TRmoClientSession() { Close(); }

void TRmoClientSession::Close() {
  if (!Socket.ValidSocket()) return;
  // A polite end: the server logs the client out at once instead of waiting
  // for its next read to fail.
  Socket.WriteInteger(protocol::kCmdClose);
  Socket.CloseGraceful();
}

void TRmoClientSession::Login(const std::string& user, const std::string& password) {
  SendRequest(protocol::kCmdLogin, XorHexEncode(user, kXorHexKey) + "\t" + XorHexEncode(password, kXorHexKey));
  const int32_t answer = ReceiveInteger();
  if (answer == protocol::kAccepted) return;
  if (answer == protocol::kRefused) throw ERmoError(TRmoFailure::Login, Peer + " refused the login of user " + user);
  if (answer == protocol::kFailure) RaiseServerError();
  RaiseUnexpected(answer, "the login");
}

void TRmoClientSession::ExecSql(const std::string& statement) {
  SendRequest(protocol::kCmdExecSql, statement);
  const int32_t answer = ReceiveInteger();
  if (answer == protocol::kSuccess) return;
  if (answer == protocol::kFailure) RaiseServerError();
  RaiseUnexpected(answer, "the statement");
}

std::string TRmoClientSession::OpenSql(const std::string& query) {
  SendRequest(protocol::kCmdOpenSql, query);
  const int32_t answer = ReceiveInteger();
  if (answer == protocol::kFailure) RaiseServerError();
  if (answer != protocol::kSuccess) RaiseUnexpected(answer, "the query");
  const int32_t count = ReceiveInteger();
  CheckLength(count, "the result set");
  std::string image = ReceiveBytes(count);
  try {
    UnpackStream(image);
  } catch (const EStreamError& error) {
    throw ERmoError(TRmoFailure::Connection, "damaged result set from " + Peer + ": " + error.what());
  }
  return image;
}

void TRmoClientSession::ExecBatch(const std::string& lines, const TProgress& progress) {
  std::string packed = lines;
  PackStream(packed);
  SendRequest(protocol::kCmdBatch, packed);
  for (;;) {
    const int32_t answer = ReceiveInteger();
    if (answer == protocol::kSuccess) return;
    if (answer == protocol::kFailure) RaiseServerError();
    if (answer != protocol::kProgress) RaiseUnexpected(answer, "the batch");
    const std::string text = ReceiveText();
    if (progress) progress(text);
  }
}

void TRmoClientSession::SaveBlob(const std::string& statement, const std::string& blob) {
  SendInteger(protocol::kCmdSaveBlob);
  SendText(statement);
  SendStream(blob);
  // A stored blob is answered with silence, so a request that needs neither
  // a login nor the database follows as a marker: its answer arriving first
  // means the blob was stored, a -1 first is the blob's own failure.
  SendInteger(protocol::kCmdServerInfo);
  SendText(XorHexEncode("SysType", kXorHexKey));
  const int32_t answer = ReceiveInteger();
  if (answer == protocol::kFailure) RaiseServerError();
  CheckLength(answer, "the answer after the blob");
  ReceiveBytes(answer);
}

std::optional<std::string> TRmoClientSession::ReadBlob(const std::string& query) {
  SendRequest(protocol::kCmdReadBlob, query);
  // The stream comes first and the status after it; a stream count is never
  // negative, so -1 in its place is the failure reply.
  const int32_t count = ReceiveInteger();
  if (count == protocol::kFailure) RaiseServerError();
  CheckLength(count, "the blob");
  std::string blob = ReceiveBytes(count);
  const int32_t answer = ReceiveInteger();
  if (answer == protocol::kFailure) RaiseServerError();
  if (answer != protocol::kSuccess) RaiseUnexpected(answer, "the blob read");
  if (!blob.empty()) return blob;
  const TAdtgImage result = ReadAdtg(OpenSql(query));
  const auto first = std::find_if(result.Rows.begin(), result.Rows.end(),
                                  [](const TAdtgRow& row) { return row.State != TAdtgRowState::Deleted; });
  if (first != result.Rows.end() && !first->Values.empty() && !first->Values.front()) return std::nullopt;
  return blob;
}

std::string TRmoClientSession::ServerInfo(const std::string& request, bool closing) {
  SendRequest(closing ? protocol::kCmdServerInfoClosing : protocol::kCmdServerInfo, XorHexEncode(request, kXorHexKey));
  // The answer is a plain text; a text length is never negative, so -1 in
  // its place is the failure reply.
  const int32_t length = ReceiveInteger();
  if (length == protocol::kFailure) RaiseServerError();
  CheckLength(length, "the answer to the server-information request");
  return ReceiveBytes(length);
}

void TRmoClientSession::SendInteger(int32_t value) {
  if (Socket.WriteInteger(value) != 4) RaiseLost("while sending the request");
}

void TRmoClientSession::SendText(const std::string& text) { SendStream(text); }

void TRmoClientSession::SendStream(const std::string& body) {
  CheckFrameSize(body);
  if (!WriteTextFrame(Socket, body)) RaiseLost("while sending the request");
}

void TRmoClientSession::SendRequest(int32_t code, const std::string& body) {
  CheckFrameSize(body);
  if (!WriteCodeAndTextFrame(Socket, code, body)) RaiseLost("while sending the request");
}

int32_t TRmoClientSession::ReceiveInteger() { return GetInteger(ReceiveBytes(kIntegerFrameSize).data()); }

void TRmoClientSession::CheckLength(int32_t count, const char* what) {
  if (count >= 0) return;
  // The replies after it can no longer be found on this connection.
  Socket.Disconnect();
  throw ERmoError(TRmoFailure::Connection,
                  Peer + " sent a negative length (" + std::to_string(count) + ") for " + what);
}

std::string TRmoClientSession::ReceiveBytes(int32_t count) {
  try {
    return ReadStreamBody(Socket, count);
  } catch (const EStreamError&) {
    RaiseLost("while waiting for the reply");
  }
}

std::string TRmoClientSession::ReceiveText() {
  const int32_t length = ReceiveInteger();
  CheckLength(length, "a text");
  return ReceiveBytes(length);
}

void TRmoClientSession::RaiseServerError() {
  const std::string message = ReceiveText();
  // Refused for want of a login: the request's own frames are still being
  // read by the server as commands, so this connection is of no further use.
  if (message == kLoginRequired) {
    Socket.Disconnect();
    throw ERmoError(TRmoFailure::Login, message + " (the server wants a login first)");
  }
  throw ERmoError(TRmoFailure::Server, message);
}

void TRmoClientSession::RaiseUnexpected(int32_t code, const char* where) {
  Socket.Disconnect();
  throw ERmoError(TRmoFailure::Connection, Peer + " answered " + std::to_string(code) + " to " + where +
                                               ", which the protocol does not allow there");
}

void TRmoClientSession::RaiseLost(const std::string& what) {
  const int status = Socket.LastCommandStatus();
  std::string reason;
  if (status == wsa::kWouldBlock || status == wsa::kTimedOut) {
    reason = "no answer within " + std::to_string(TimeoutMs / 1000) + " s";
  } else if (!Socket.ValidSocket() || status == wsa::kNoError) {
    reason = "the server closed the connection";
  } else {
    reason = SocketErrorText(status);
  }
  Socket.Disconnect();
  if (AwaitingTlsVerdict && status != wsa::kWouldBlock && status != wsa::kTimedOut) {
    throw ERmoError(TRmoFailure::Connection, "TLS with " + Peer +
                                                 " failed: the server ended the connection before answering the "
                                                 "greeting, as it does when it refuses the client certificate (" +
                                                 (Socket.TlsFailureReason().empty() ? reason : Socket.TlsFailureReason()) +
                                                 ")");
  }
  throw ERmoError(TRmoFailure::Connection, "connection to " + Peer + " lost " + what + ": " + reason);
}
