#include "host/TTlsSettings.h"

#include <cstdlib>

#include "platform/GbkText.h"
#include "platform/TIniFile.h"
#include "platform/TextHelpers.h"

namespace {
const char kSection[] = "Tls";
}  // namespace

TTlsSettings TTlsSettings::Load(const std::string& settingsPath) {
  const TIniFile ini(settingsPath);
  TTlsSettings settings;
  settings.Port = Trim(ini.ReadString(kSection, "Port", ""));
  settings.CertFile = GbkToUtf8(ini.ReadString(kSection, "CertFile", ""));
  settings.KeyFile = GbkToUtf8(ini.ReadString(kSection, "KeyFile", ""));
  settings.ClientCaFile = GbkToUtf8(ini.ReadString(kSection, "ClientCaFile", ""));
  settings.PlainListener = !SameText(Trim(ini.ReadString(kSection, "PlainListener", "Y")), "N");
  return settings;
}

std::optional<uint16_t> TTlsSettings::PortNumber() const {
  if (Port.empty() || Port.size() > 5) return std::nullopt;
  char* end = nullptr;
  const long number = std::strtol(Port.c_str(), &end, 10);
  if (*end != '\0' || number < 0 || number > 65535) return std::nullopt;
  return static_cast<uint16_t>(number);
}
