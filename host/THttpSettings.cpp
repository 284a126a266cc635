#include "host/THttpSettings.h"

#include <cstdlib>

#include "net/SocketCalls.h"
#include "platform/TIniFile.h"
#include "platform/TextHelpers.h"

namespace {

const char kSection[] = "Http";

}  // namespace

THttpSettings THttpSettings::Load(const std::string& settingsPath) {
  const TIniFile ini(settingsPath);
  THttpSettings settings;
  settings.Listen = Trim(ini.ReadString(kSection, "Listen", ""));
  settings.Token = Trim(ini.ReadString(kSection, "Token", ""));
  return settings;
}

std::string THttpSettings::Check(std::string& address, uint16_t& port) const {
  const std::string invalid = "HTTP address " + Listen + " is no IPv4 address and port (ADDR:PORT)";
  const size_t colon = Listen.rfind(':');
  if (colon == std::string::npos) return invalid;
  const std::string host = Listen.substr(0, colon);
  const std::string portText = Listen.substr(colon + 1);
  // Numbers only: the program never resolves a name.
  uint32_t parsed = 0;
  if (!sockets::ParseDottedQuad(host, parsed)) return invalid;
  char* end = nullptr;
  const long number = std::strtol(portText.c_str(), &end, 10);
  if (portText.empty() || portText.size() > 5 || *end != '\0' || number < 0 || number > 65535) return invalid;
  const bool loopback = sockets::IsLoopback(parsed);
  if (!loopback && Token.empty()) {
    return "HTTP on " + host + " needs a token: without one only 127.0.0.0/8 is served (Token in the section Http, "
           "or --http-token)";
  }
  address = host;
  port = static_cast<uint16_t>(number);
  return std::string();
}
