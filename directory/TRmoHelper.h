// Connects the directory client to a host given by name or dotted address.
// One per registration: made, connected, used and destroyed on the main
// thread; its destruction closes the connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "directory/TRmoClient.h"

class TRmoHelper {
 public:
  // Makes Client (Host "127.0.0.1", Port port) when port is greater than 0.
  explicit TRmoHelper(int port);
  TRmoHelper(const TRmoHelper&) = delete;
  TRmoHelper& operator=(const TRmoHelper&) = delete;

  // 0 when Client is connected and greeted, -1 on any failure; never throws.
  // A host that is not a dotted address is looked up first; a failed lookup
  // hands the name to the socket unchanged. A dotted text with an empty part
  // ("1..2.3") is refused, since the socket would read it as another address.
  int ConnectHost(const std::string& host, uint16_t port);

  std::unique_ptr<TRmoClient> Client;
};
