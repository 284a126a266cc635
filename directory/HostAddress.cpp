#include "directory/HostAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

TIPv4Form ClassifyIPv4(const std::string& text) {
  const bool digitsAndDots =
      std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  if (!digitsAndDots || std::count(text.begin(), text.end(), '.') != 3) return TIPv4Form::NotDotted;
  bool inRange = true;
  size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    size_t end = text.find('.', start);
    if (end == std::string::npos) end = text.size();
    if (end == start) return TIPv4Form::Malformed;
    // Leading zeros are allowed, so a part may be long; stop counting once
    // it is past 255.
    int value = 0;
    for (size_t i = start; i < end && value <= 255; ++i) value = value * 10 + (text[i] - '0');
    if (value > 255) inRange = false;
    start = end + 1;
  }
  return inRange ? TIPv4Form::Dotted : TIPv4Form::NotDotted;
}

bool IsIPv4(const std::string& text) { return ClassifyIPv4(text) == TIPv4Form::Dotted; }

bool ResolveHostAddress(const std::string& hostName, std::string& address) {
  if (hostName.empty()) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(hostName.c_str(), nullptr, &hints, &found) != 0) return false;
  bool resolved = false;
  if (found != nullptr && found->ai_addr != nullptr) {
    const auto* bytes =
        reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
    address = text;
    resolved = true;
  }
  freeaddrinfo(found);
  return resolved;
}
