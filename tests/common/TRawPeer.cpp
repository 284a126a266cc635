#include "tests/common/TRawPeer.h"

#include <algorithm>
#include <stdexcept>

#include "net/IntegerFrame.h"
#include "net/ProtocolFrames.h"

TRawPeer::~TRawPeer() { Close(); }

void TRawPeer::SendInteger(int32_t value) { Send(PutInteger(value)); }

void TRawPeer::SendText(const std::string& text) { Send(PutText(text)); }

std::string TRawPeer::Receive(size_t count, int timeoutMs) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < count && WaitReadable(timeoutMs)) {
    size_t room = std::min(sizeof buffer, count - bytes.size());
    const int result = ReceiveSome(buffer, room);
    if (result <= 0) break;
    bytes.append(buffer, static_cast<size_t>(result));
  }
  return bytes;
}

int32_t TRawPeer::ReceiveInteger(int timeoutMs) {
  std::string bytes = Receive(kIntegerFrameSize, timeoutMs);
  if (bytes.size() != kIntegerFrameSize) throw std::runtime_error("no integer received");
  return GetInteger(bytes.data());
}
