#include "net/TBaseSocketServer.h"

#include <algorithm>

#include "net/StreamErrors.h"
#include "net/StreamPacking.h"

namespace {
constexpr size_t kReceiveChunk = 64 * 1024;
}  // namespace

std::string ReceiveStreamBody(TStreamSock& socket, int32_t count) {
  if (count < 0) throw EStreamError("Invalid stream size " + std::to_string(count));
  const size_t wanted = static_cast<size_t>(count);
  // The count is the peer's claim: memory follows the bytes that really
  // arrive, never the announced size.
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

TBaseSocketServer::TBaseSocketServer(uint16_t port) : Core(std::make_unique<TServerCore>()) {
  Core->UseNagle = false;
  Core->ServerPort = port;
  Core->OnNewConnect = [](TClientThread&) {};
}

TBaseSocketServer::~TBaseSocketServer() { Core->Stop(); }

int TBaseSocketServer::SendCode(int32_t code, TClientThread& connection) {
  return connection.Socket->WriteInteger(code);
}

bool TBaseSocketServer::SendText(const std::string& text, TClientThread& connection) {
  TStreamSock& socket = *connection.Socket;
  if (socket.WriteInteger(static_cast<int32_t>(text.size())) <= 0) return false;
  return text.empty() || socket.WriteString(text) > 0;
}

int TBaseSocketServer::SendPackedStream(std::string& stream, TClientThread& connection) {
  PackStream(stream);
  return SendRawStream(stream, connection);
}

int TBaseSocketServer::SendRawStream(const std::string& stream, TClientThread& connection) {
  TStreamSock& socket = *connection.Socket;
  const int size = static_cast<int>(stream.size());
  socket.WriteInteger(size);
  if (size > 0) socket.WriteBuffer(stream.data(), size);
  return size;
}

std::string TBaseSocketServer::ReadText(TClientThread& connection) {
  TStreamSock& socket = *connection.Socket;
  return socket.ReadString(socket.ReadInteger());
}

int TBaseSocketServer::ReadPackedStream(std::string& stream, TClientThread& connection) {
  TStreamSock& socket = *connection.Socket;
  std::string body = ReceiveStreamBody(socket, socket.ReadInteger());
  UnpackStream(body);
  stream.swap(body);
  return static_cast<int>(stream.size());
}

int TBaseSocketServer::ReadRawStream(std::string& stream, TClientThread& connection) {
  TStreamSock& socket = *connection.Socket;
  std::string body = ReceiveStreamBody(socket, socket.ReadInteger());
  stream.swap(body);
  return static_cast<int>(stream.size());
}
