// The TLS listener's settings: the section Tls of the settings file, which
// the program, the service and `serve` read alike (the section SysSet keeps
// its designed keys and order), with `serve`'s options over them. File names
// are held as the file system spells them. A plain record.
#pragma once

#include <optional>
#include <string>

#include "net/TTlsContext.h"

struct TTlsSettings {
  std::string Port;  // empty: no TLS listener
  std::string CertFile;
  std::string KeyFile;
  std::string ClientCaFile;  // empty: no client certificate asked for
  bool PlainListener = true;

  // Reads the section; a missing file, section or key gives the default.
  // Names in the file are GBK; relative ones are taken from its folder.
  static TTlsSettings Load(const std::string& settingsPath);

  bool Enabled() const { return !Port.empty(); }
  TTlsFiles Files() const { return {CertFile, KeyFile, ClientCaFile}; }
  // The port as a number from 0 to 65535; unset when it is no such number.
  std::optional<uint16_t> PortNumber() const;
};
