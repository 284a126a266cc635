#include "directory/TSocketClient.h"

TSocketClient::~TSocketClient() { Disconnect(); }

bool TSocketClient::Open(const std::string& host, uint16_t port) {
  Host = host;
  Port = port;
  try {
    TNewConnect target;
    target.Port = port;
    target.UseNagle = false;
    target.UseUDP = false;
    target.UseBlocking = true;
    target.Address = host;
    // No shorter wait than the socket's own: a directory far away may be
    // slow to take the connection.
    target.TimeoutMs = kTimeoutMs;
    return ConnectTo(target);
  } catch (...) {
    return false;  // an allocation failure is just a failed open here
  }
}
