// The framing object of the remote data service: owns the listener core and
// reads and writes the protocol's frames (ProtocolFrames.h) on a connection. Owned by the
// session server. Many workers use it at once, each on its own connection;
// it has no mutable state besides Core.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/TClientThread.h"
#include "net/TServerCore.h"

class TBaseSocketServer {
 public:
  // Makes the core for the port, without Nagle and with a handler that does
  // nothing; does not start listening.
  explicit TBaseSocketServer(uint16_t port);
  ~TBaseSocketServer();  // stops the core
  TBaseSocketServer(const TBaseSocketServer&) = delete;
  TBaseSocketServer& operator=(const TBaseSocketServer&) = delete;

  // Writes never throw: they answer what they wrote.
  int SendCode(int32_t code, TClientThread& connection);
  bool SendText(const std::string& text, TClientThread& connection);
  // Packs stream in place, then writes it as a packed frame; answers the
  // packed size whether or not it reached the peer.
  int SendPackedStream(std::string& stream, TClientThread& connection);
  int SendRawStream(const std::string& stream, TClientThread& connection);
  // Two frames of one reply, written together so that they leave as one
  // segment: the same bytes as the two sends one after the other.
  bool SendCodeAndText(int32_t code, const std::string& text, TClientThread& connection);
  // The same without waiting for a slow reader; false when the connection
  // failed or more than backlogLimit bytes wait to be sent.
  bool QueueCodeAndText(int32_t code, const std::string& text, size_t backlogLimit, TClientThread& connection);
  int SendCodeAndPackedStream(int32_t code, std::string& stream, TClientThread& connection);
  int SendRawStreamAndCode(const std::string& stream, int32_t code, TClientThread& connection);

  // Reads one text frame; a lost connection reads as the empty text.
  std::string ReadText(TClientThread& connection);
  // Reads one text frame of a request; false when it was cut short.
  bool ReadWholeText(std::string& text, TClientThread& connection);
  // Read one stream frame into stream (replacing it) and answer the
  // (unpacked) size. Throw EStreamError for a negative length or a damaged
  // packed body, EStreamCutShort for a connection lost before all bytes
  // arrived; stream is then left as it was.
  // A packed body claiming more than maxUnpacked bytes is refused with
  // EStreamError before it is unpacked.
  int ReadPackedStream(std::string& stream, TClientThread& connection, uint32_t maxUnpacked = UINT32_MAX);
  int ReadRawStream(std::string& stream, TClientThread& connection);

  const std::unique_ptr<TServerCore> Core;
};
