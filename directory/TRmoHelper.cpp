#include "directory/TRmoHelper.h"

#include "directory/HostAddress.h"

namespace {

const char kLocalHost[] = "127.0.0.1";

}  // namespace

TRmoHelper::TRmoHelper(int port) {
  if (port > 0) {
    Client = std::make_unique<TRmoClient>();
    Client->Host = kLocalHost;
    Client->Port = static_cast<uint16_t>(port);
  }
}

int TRmoHelper::ConnectHost(const std::string& host, uint16_t port) {
  try {
    if (!Client) return -1;
    std::string target = host;
    switch (ClassifyIPv4(host)) {
      case TIPv4Form::Dotted:
        break;
      case TIPv4Form::Malformed:
        return -1;
      case TIPv4Form::NotDotted: {
        std::string address;
        if (ResolveHostAddress(host, address)) target = address;
        break;
      }
    }
    return Client->Connect(target, port);
  } catch (...) {
    return -1;
  }
}
