/*
 * Every send and read forwards to the ProtocolFrames function of the same name on the connection's
 * Socket, so this class adds no framing of its own and keeps no state per call beyond Core. The
 * two stream reads assign the returned frame to the caller's string and answer its size.
 */
#include "net/TBaseSocketServer.h"

#include "net/ProtocolFrames.h"

TBaseSocketServer::TBaseSocketServer(uint16_t port) : Core(std::make_unique<TServerCore>()) {
  Core->UseNagle = false;
  Core->ServerPort = port;
  Core->OnNewConnect = [](TClientThread&) {};
}

// The destructor body runs before the Core member is destroyed, so Stop is always called on a live
// core.
TBaseSocketServer::~TBaseSocketServer() { Core->Stop(); }

int TBaseSocketServer::SendCode(int32_t code, TClientThread& connection) {
  return connection.Socket->WriteInteger(code);
}

bool TBaseSocketServer::SendText(const std::string& text, TClientThread& connection) {
  return WriteTextFrame(*connection.Socket, text);
}

int TBaseSocketServer::SendPackedStream(std::string& stream, TClientThread& connection) {
  return WritePackedStreamFrame(*connection.Socket, stream);
}

int TBaseSocketServer::SendRawStream(const std::string& stream, TClientThread& connection) {
  return WriteRawStreamFrame(*connection.Socket, stream);
}

bool TBaseSocketServer::SendCodeAndText(int32_t code, const std::string& text, TClientThread& connection) {
  return WriteCodeAndTextFrame(*connection.Socket, code, text);
}

bool TBaseSocketServer::QueueCodeAndText(int32_t code, const std::string& text, size_t backlogLimit,
                                         TClientThread& connection) {
  return QueueCodeAndTextFrame(*connection.Socket, code, text, backlogLimit);
}

int TBaseSocketServer::SendCodeAndPackedStream(int32_t code, std::string& stream, TClientThread& connection) {
  return WriteCodeAndPackedStreamFrame(*connection.Socket, code, stream);
}

int TBaseSocketServer::SendRawStreamAndCode(const std::string& stream, int32_t code, TClientThread& connection) {
  return WriteRawStreamAndCodeFrame(*connection.Socket, stream, code);
}

std::string TBaseSocketServer::ReadText(TClientThread& connection) { return ReadTextFrame(*connection.Socket); }

bool TBaseSocketServer::ReadWholeText(std::string& text, TClientThread& connection) {
  return ReadWholeTextFrame(*connection.Socket, text);
}

int TBaseSocketServer::ReadPackedStream(std::string& stream, TClientThread& connection, uint32_t maxUnpacked) {
  // The frame is assigned only after ReadPackedStreamFrame returns, so when it throws, stream
  // keeps its earlier contents.
  stream = ReadPackedStreamFrame(*connection.Socket, maxUnpacked);
  return static_cast<int>(stream.size());
}

int TBaseSocketServer::ReadRawStream(std::string& stream, TClientThread& connection) {
  // As with the packed read, stream is replaced only if the read returns.
  stream = ReadRawStreamFrame(*connection.Socket);
  return static_cast<int>(stream.size());
}
