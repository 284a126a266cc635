#include "net/ProtocolFrames.h"

#include <algorithm>

#include "net/IntegerFrame.h"
#include "net/StreamErrors.h"
#include "net/StreamPacking.h"

namespace {

constexpr size_t kReceiveChunk = 64 * 1024;

// The Integers that open a reply or a frame, then the frame's bytes, in one
// write; false when the head, or any of a non-empty body, did not go out.
bool WriteHeadAndBody(TStreamSock& socket, const std::string& head, const std::string& body) {
  const size_t sent = static_cast<size_t>(socket.WriteParts({head, body}));
  return sent >= head.size() && (body.empty() || sent > head.size());
}

}  // namespace

std::string PutText(const std::string& text) { return PutInteger(static_cast<int32_t>(text.size())) + text; }

bool WriteTextFrame(TStreamSock& socket, const std::string& text) {
  return WriteHeadAndBody(socket, PutInteger(static_cast<int32_t>(text.size())), text);
}

bool WriteCodeAndTextFrame(TStreamSock& socket, int32_t code, const std::string& text) {
  return WriteHeadAndBody(socket, PutInteger(code) + PutInteger(static_cast<int32_t>(text.size())), text);
}

bool QueueCodeAndTextFrame(TStreamSock& socket, int32_t code, const std::string& text, size_t backlogLimit) {
  return socket.QueueParts({PutInteger(code) + PutInteger(static_cast<int32_t>(text.size())), text}, backlogLimit);
}

std::string ReadTextFrame(TStreamSock& socket, TNegativeCount negative) {
  const int32_t count = socket.ReadInteger();
  if (count < 0 && negative == TNegativeCount::Ignore) return std::string();
  return socket.ReadString(count);
}

bool ReadWholeTextFrame(TStreamSock& socket, std::string& text) {
  const int32_t count = socket.ReadInteger();
  if (!socket.LastReadWhole()) return false;
  text = socket.ReadString(count);
  return socket.LastReadWhole();
}

int WriteRawStreamFrame(TStreamSock& socket, const std::string& stream) {
  WriteHeadAndBody(socket, PutInteger(static_cast<int32_t>(stream.size())), stream);
  return static_cast<int>(stream.size());
}

int WritePackedStreamFrame(TStreamSock& socket, std::string& stream) {
  PackStream(stream);
  return WriteRawStreamFrame(socket, stream);
}

int WriteCodeAndPackedStreamFrame(TStreamSock& socket, int32_t code, std::string& stream) {
  PackStream(stream);
  WriteHeadAndBody(socket, PutInteger(code) + PutInteger(static_cast<int32_t>(stream.size())), stream);
  return static_cast<int>(stream.size());
}

int WriteRawStreamAndCodeFrame(TStreamSock& socket, const std::string& stream, int32_t code) {
  socket.WriteParts({PutInteger(static_cast<int32_t>(stream.size())), stream, PutInteger(code)});
  return static_cast<int>(stream.size());
}

std::string ReadRawStreamFrame(TStreamSock& socket) {
  const int32_t count = socket.ReadInteger();
  if (!socket.LastReadWhole()) throw EStreamCutShort("Stream read error: connection lost before the stream size");
  return ReadStreamBody(socket, count);
}

std::string ReadPackedStreamFrame(TStreamSock& socket, uint32_t maxUnpacked) {
  std::string body = ReadRawStreamFrame(socket);
  UnpackStream(body, maxUnpacked);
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
      throw EStreamCutShort("Stream read error: connection lost after " + std::to_string(have) + " of " +
                         std::to_string(wanted) + " bytes");
    }
    body.resize(have + static_cast<size_t>(received));
  }
  return body;
}
