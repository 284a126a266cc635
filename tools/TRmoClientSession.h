// One client connection to the remote data service: connects and greets, then
// runs the protocol's commands one at a time, each waiting for its reply.
// Owned by one thread. Texts in and out are GBK; failures raise ERmoError.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "net/TStreamSock.h"
#include "tools/ServiceConnect.h"

class TRmoClientSession {
 public:
  using TProgress = std::function<void(const std::string& text)>;

  static constexpr int kDefaultTimeoutMs = 600000;

  // Connects to host:port (over TLS when tls has a context) and passes the
  // greeting. timeoutMs bounds the TLS handshake and every wait for a reply
  // byte (and every blocked send).
  TRmoClientSession(const std::string& host, uint16_t port, int timeoutMs = kDefaultTimeoutMs,
                    const TServiceTls& tls = {});
  ~TRmoClientSession();  // says goodbye (command 0) and closes
  TRmoClientSession(const TRmoClientSession&) = delete;
  TRmoClientSession& operator=(const TRmoClientSession&) = delete;

  // Command 666. Raises a Login failure when the server refuses.
  void Login(const std::string& user, const std::string& password);
  // Command 1.
  void ExecSql(const std::string& statement);
  // Command 2: the result set as the server persisted it (an ADTG image).
  std::string OpenSql(const std::string& query);
  // Command 110: lines is the batch text, statements separated by line
  // breaks. progress sees every progress text the server sends.
  void ExecBatch(const std::string& lines, const TProgress& progress);
  // Command 6: statement holds one :name parameter that receives blob.
  void SaveBlob(const std::string& statement, const std::string& blob);
  // Command 7: the first field of the query's first row, as bytes; nullopt
  // when it is NULL. Command 7 answers NULL and an empty value alike, so an
  // empty answer is followed by the query once more as a result set
  // (command 2), which tells the two apart.
  std::optional<std::string> ReadBlob(const std::string& query);
  // Commands 886 (closing) and 887: request is the TAB-separated request,
  // encoded here; the answer comes back as the server wrote it.
  std::string ServerInfo(const std::string& request, bool closing);

  // Sends command 0 and closes; later commands fail. Never raises.
  void Close();

  const std::string& PeerName() const { return Peer; }

 private:
  void SendInteger(int32_t value);
  void SendText(const std::string& text);
  void SendStream(const std::string& body);
  // A command code and its one text or stream frame, sent in one write.
  void SendRequest(int32_t code, const std::string& body);
  int32_t ReceiveInteger();
  // Raises when count, a byte count from the server, is negative; what says
  // what it counts.
  void CheckLength(int32_t count, const char* what);
  std::string ReceiveBytes(int32_t count);
  std::string ReceiveText();
  // After a -1 status: reads the message and raises it.
  [[noreturn]] void RaiseServerError();
  [[noreturn]] void RaiseUnexpected(int32_t code, const char* where);
  [[noreturn]] void RaiseLost(const std::string& what);

  TStreamSock Socket;
  std::string Peer;
  int TimeoutMs;
  // Between a TLS handshake and the greeting's answer.
  bool AwaitingTlsVerdict = false;
};
