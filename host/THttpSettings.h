// The HTTP side's settings: the section Http of the settings file
// (Listen=ADDR:PORT, Token=...), which the program, the service and `serve`
// read alike, with `serve`'s options over them. A plain record.
#pragma once

#include <cstdint>
#include <string>

struct THttpSettings {
  std::string Listen;  // "ADDR:PORT", ADDR a dotted IPv4 address; empty: no HTTP side
  std::string Token;   // empty: requests carry none

  // Reads the section; a missing file, section or key gives the default.
  static THttpSettings Load(const std::string& settingsPath);

  bool Enabled() const { return !Listen.empty(); }
  // Splits Listen into its address and port and checks that the settings may
  // be served: an empty text when so, else why not (UTF-8). An address
  // outside 127.0.0.0/8 is served only with a token.
  std::string Check(std::string& address, uint16_t& port) const;
};
