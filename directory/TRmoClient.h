// The directory client's connection: a TSocketClient that passes the remote
// data service's greeting and speaks its text frames, for one request at a
// time. Owned by a TRmoHelper; used on the main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "directory/TSocketClient.h"

class TRmoClient final : public TSocketClient {
 public:
  TRmoClient() = default;

  // 0 when connected and greeted (1001), -1 on any failure. An open, greeted
  // connection to exactly the same host text and port is reused without a
  // new greeting. Never throws.
  int Connect(const std::string& host, uint16_t port);
  // Closes an open connection abortively; errors are ignored.
  void CloseLink();

  // A Text frame: the byte count, then the bytes.
  void SendText(const std::string& text);
  // A Text frame from the peer; empty when the count cannot be read or is
  // negative, or the bytes do not all arrive.
  std::string ReadText();

  // Registers userName's address with the directory (command 886 with the
  // encoded "UpHqIp" request) and answers the directory's text. An empty
  // userName sends nothing and answers empty text. Never throws.
  std::string UploadHqIp(const std::string& userName);

 private:
  // A connection whose greeting was refused stays open until the next
  // Connect, but it must never be taken for a usable one.
  bool Greeted = false;
};
