/*
 * Reads the Tls section of a settings file into a TTlsSettings, with its file names taken from
 * that file's folder, and turns the port text into a number only when it is a whole value from 0
 * to 65535.
 */
#include "host/TTlsSettings.h"

#include <cstdlib>
#include <filesystem>

#include "platform/GbkText.h"
#include "platform/TIniFile.h"
#include "platform/TextHelpers.h"

namespace {

const char kSection[] = "Tls";

// A file named in the settings file: a relative name is taken from the
// settings file's folder, whatever folder the program runs in.
std::string FileNamed(const TIniFile& ini, const char* key, const std::string& settingsPath) {
  const std::string name = GbkToUtf8(Trim(ini.ReadString(kSection, key, "")));
  // An empty name stays empty, and a name starting with '/' is kept as given.
  if (name.empty() || name.front() == '/') return name;
  return (std::filesystem::path(GbkToUtf8(settingsPath)).parent_path() / name).string();
}

}  // namespace

TTlsSettings TTlsSettings::Load(const std::string& settingsPath) {
  const TIniFile ini(settingsPath);
  TTlsSettings settings;
  settings.Port = Trim(ini.ReadString(kSection, "Port", ""));
  settings.CertFile = FileNamed(ini, "CertFile", settingsPath);
  settings.KeyFile = FileNamed(ini, "KeyFile", settingsPath);
  settings.ClientCaFile = FileNamed(ini, "ClientCaFile", settingsPath);
  // Only a value matching N turns the plain listener off; a missing key reads as Y.
  settings.PlainListener = !SameText(Trim(ini.ReadString(kSection, "PlainListener", "Y")), "N");
  return settings;
}

std::optional<uint16_t> TTlsSettings::PortNumber() const {
  if (Port.empty() || Port.size() > 5) return std::nullopt;
  char* end = nullptr;
  const long number = std::strtol(Port.c_str(), &end, 10);
  // Only a fully numeric value in range gets through: "8443" gives 8443, while "84x3" stops strtol
  // early and "70000" is too large, so both give none.
  if (*end != '\0' || number < 0 || number > 65535) return std::nullopt;
  return static_cast<uint16_t>(number);
}
