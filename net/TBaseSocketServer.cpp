#include "net/TBaseSocketServer.h"

#include "net/ProtocolFrames.h"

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
  return WriteTextFrame(*connection.Socket, text);
}

int TBaseSocketServer::SendPackedStream(std::string& stream, TClientThread& connection) {
  return WritePackedStreamFrame(*connection.Socket, stream);
}

int TBaseSocketServer::SendRawStream(const std::string& stream, TClientThread& connection) {
  return WriteRawStreamFrame(*connection.Socket, stream);
}

std::string TBaseSocketServer::ReadText(TClientThread& connection) { return ReadTextFrame(*connection.Socket); }

int TBaseSocketServer::ReadPackedStream(std::string& stream, TClientThread& connection) {
  stream = ReadPackedStreamFrame(*connection.Socket);
  return static_cast<int>(stream.size());
}

int TBaseSocketServer::ReadRawStream(std::string& stream, TClientThread& connection) {
  stream = ReadRawStreamFrame(*connection.Socket);
  return static_cast<int>(stream.size());
}
