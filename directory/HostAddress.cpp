#include "directory/HostAddress.h"

#include <algorithm>
#include <cstdint>

#include "net/SocketCalls.h"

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
  uint32_t host = 0;
  if (hostName.empty() || !sockets::LookUpHost(hostName, host)) return false;
  address = sockets::FormatHost(host);
  return true;
}
