/*
 * Each command is an integer code followed by its payload, sent over the raw peer's integer and
 * byte helpers. The reply is a status integer, followed by a text frame unless the status is
 * success. Credentials and server-info requests are XOR-hex encoded with kXorHexKey; batch text is
 * packed first.
 */
#include "tests/common/TProtocolPeer.h"

#include "net/ProtocolCodes.h"
#include "net/StreamPacking.h"
#include "net/XorHex.h"

int32_t TProtocolPeer::Greet() {
  SendInteger(protocol::kGreetingFirst);
  SendInteger(protocol::kGreetingSecond);
  return ReceiveInteger();
}

int32_t TProtocolPeer::Login(const std::string& user, const std::string& password, int timeoutMs) {
  SendInteger(protocol::kCmdLogin);
  SendText(XorHexEncode(user, kXorHexKey) + "\t" + XorHexEncode(password, kXorHexKey));
  return ReceiveInteger(timeoutMs);
}

std::string TProtocolPeer::ReceiveText(int timeoutMs) {
  const int32_t length = ReceiveInteger(timeoutMs);
  // A length of zero or less gives an empty string, and no further bytes are read.
  return length > 0 ? Receive(static_cast<size_t>(length), timeoutMs) : std::string();
}

std::string TProtocolPeer::ReceiveStream(int timeoutMs) { return ReceiveText(timeoutMs); }

std::string TProtocolPeer::Exec(const std::string& statement) {
  SendInteger(protocol::kCmdExecSql);
  SendText(statement);
  const int32_t status = ReceiveInteger();
  // A success status carries nothing more; any other status is followed by its error text.
  return status == protocol::kSuccess ? "OK" : ReceiveText();
}

void TProtocolPeer::SendPacked(const std::string& bytes) {
  std::string packed = bytes;
  PackStream(packed);
  // The length sent is that of the packed bytes, not of the original text.
  SendInteger(static_cast<int32_t>(packed.size()));
  Send(packed);
}

std::string TProtocolPeer::ServerInfo(const std::string& request) {
  SendInteger(protocol::kCmdServerInfo);
  SendText(XorHexEncode(request, kXorHexKey));
  return ReceiveText();
}

std::vector<std::string> TProtocolPeer::Batch(const std::string& text) {
  SendInteger(protocol::kCmdBatch);
  SendPacked(text);
  std::vector<std::string> replies;
  for (;;) {
    // Progress texts come until a final status; each wait allows 20000 ms.
    const int32_t status = ReceiveInteger(20000);
    if (status == protocol::kProgress) {
      replies.push_back(ReceiveText());
      continue;
    }
    replies.push_back(status == protocol::kSuccess ? "OK" : ReceiveText());
    return replies;
  }
}
