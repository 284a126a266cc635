#include "tests/common/TProtocolPeer.h"

#include "net/StreamPacking.h"
#include "net/XorHex.h"

int32_t TProtocolPeer::Greet() {
  SendInteger(1);
  SendInteger(8290);
  return ReceiveInteger();
}

int32_t TProtocolPeer::Login(const std::string& user, const std::string& password) {
  SendInteger(666);
  SendText(XorHexEncode(user, kXorHexKey) + "\t" + XorHexEncode(password, kXorHexKey));
  return ReceiveInteger();
}

std::string TProtocolPeer::ReceiveText(int timeoutMs) {
  const int32_t length = ReceiveInteger(timeoutMs);
  return length > 0 ? Receive(static_cast<size_t>(length), timeoutMs) : std::string();
}

std::string TProtocolPeer::ReceiveStream(int timeoutMs) { return ReceiveText(timeoutMs); }

std::string TProtocolPeer::Exec(const std::string& statement) {
  SendInteger(1);
  SendText(statement);
  const int32_t status = ReceiveInteger();
  return status == 9999 ? "OK" : ReceiveText();
}

void TProtocolPeer::SendPacked(const std::string& bytes) {
  std::string packed = bytes;
  PackStream(packed);
  SendInteger(static_cast<int32_t>(packed.size()));
  Send(packed);
}

std::vector<std::string> TProtocolPeer::Batch(const std::string& text) {
  SendInteger(110);
  SendPacked(text);
  std::vector<std::string> replies;
  for (;;) {
    const int32_t status = ReceiveInteger(20000);
    if (status == 9) {
      replies.push_back(ReceiveText());
      continue;
    }
    replies.push_back(status == 9999 ? "OK" : ReceiveText());
    return replies;
  }
}
