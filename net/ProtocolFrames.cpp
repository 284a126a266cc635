#include "net/ProtocolFrames.h"

#include <algorithm>

#include "net/IntegerFrame.h"
#include "net/StreamErrors.h"
#include "net/StreamPacking.h"

namespace {
constexpr size_t kReceiveChunk = 64 * 1024;
}  // namespace

std::string PutText(const std::string& text) { return PutInteger(static_cast<int32_t>(text.size())) + text; }

bool WriteTextFrame(TStreamSock& socket, const std::string& text) {
  if (socket.WriteInteger(static_cast<int32_t>(text.size())) <= 0) return false;
  return text.empty() || socket.WriteString(text) > 0;
}

std::string ReadTextFrame(TStreamSock& socket, TNegativeCount negative) {
  const int32_t count = socket.ReadInteger();
  if (count < 0 && negative == TNegativeCount::Ignore) return std::string();
  return socket.ReadString(count);
}

int WriteRawStreamFrame(TStreamSock& socket, const std::string& stream) {
  const int size = static_cast<int>(stream.size());
  socket.WriteInteger(size);
  if (size > 0) socket.WriteBuffer(stream.data(), size);
  return size;
}

int WritePackedStreamFrame(TStreamSock& socket, std::string& stream) {
  PackStream(stream);
  return WriteRawStreamFrame(socket, stream);
}

std::string ReadRawStreamFrame(TStreamSock& socket) { return ReadStreamBody(socket, socket.ReadInteger()); }

std::string ReadPackedStreamFrame(TStreamSock& socket) {
  std::string body = ReadRawStreamFrame(socket);
  UnpackStream(body);
  return body;
}

std::string ReadStreamBody(TStreamSock& socket, int32_t count) {
  if (count < 0) throw EStreamError("Invalid stream size " + std::to_string(count));
  const size_t wanted = static_cast<size_t>(count);
  std::string body;
  while (body.size() < wanted) {
    const size_t have = body.size();
    const size_t room = std::min(kReceiveChunk, wanted - have);
    body.resize(have + room);
    const int received = socket.ReadBuffer(body.data() + have, static_cast<int>(room));
    if (received <= 0) {
      throw EStreamError("Stream read error: connection lost after " + std::to_string(have) + " of " +
                         std::to_string(wanted) + " bytes");
    }
    body.resize(have + static_cast<size_t>(received));
  }
  return body;
}
