// How the program's entry (or `serve`) runs the console: the settings file,
// the run mode, what the command line overrides, and the entry's hooks.
// A plain record.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/ConsoleLineFormat.h"

struct TConsoleOptions {
  // GBK; empty: the program's own path with ".ini".
  std::string SettingsPath;
  // Service mode: the console is hidden from its creation on.
  bool ServiceMode = false;
  // `serve`: the service is an explicit request, started whatever RmEnable
  // says, and the settings file is never written except DnsIndex. A missing
  // settings file, or one without AutoDNS, means no registration.
  bool Serve = false;

  // Overrides of the fixed service parameters (texts GBK); unset keeps the
  // designed value.
  std::optional<std::string> DbType, DbServer, DbPort, DbName, DbUser, DbPassword, SvrKind;
  // Overrides of the settings file's Database section: the file holding the
  // database password, and the ODBC driver (file-system bytes, as given).
  std::optional<std::string> DbPasswordFile, DbDriver;
  // Overrides of the settings file's values, in memory only.
  std::optional<std::string> SysType, UserName, Password, ShowConDtl, AutoDNS;
  uint16_t Port = 5482;
  // `--port 0`: no plain listener (the settings file can say so too).
  bool ServePlain = true;
  std::string BindAddress;  // empty: all local addresses
  // `serve --no-login`: the operator wants other machines served although
  // no login is set; without it `serve` refuses to.
  bool NoLogin = false;
  // Overrides of the settings file's TLS section (file names as the file
  // system spells them).
  std::optional<std::string> TlsPort, TlsCertFile, TlsKeyFile, TlsClientCaFile;
  // How long a TLS peer has for its handshake.
  int TlsHandshakeTimeoutMs = 10000;
  // Overrides of the settings file's Http section: the HTTP side's
  // ADDR:PORT and the token its requests carry.
  std::optional<std::string> HttpListen, HttpToken;
  std::string LogDir;       // GBK, ending in "/"; empty: the program folder + "log/"
  // How the headless console's lines read; unset: $HUBSVC_LOG_FORMAT, else
  // text.
  std::optional<TLogFormat> LogFormat;
  // The most bytes a batch packet may unpack to; unset: $HUBSVC_MAX_PACKET_MIB
  // mebibytes, or 64 MiB.
  std::optional<uint32_t> MaxPacketBytes;
  // How long a stop by signal lets the requests in progress finish before
  // the service is released; 0: released at once.
  int DrainTimeoutSeconds = 10;

  // The entry's hooks, on the console's thread: the listener opened; the
  // start sequence runs and has reached a state, told as one GBK line each
  // time it changes ("service switched off", "waiting for the database:
  // <reason>", the listening line); a status line changed (UTF-8; on the
  // thread that logged it); the program is about to release the service and
  // end.
  std::function<void(uint16_t port)> OnListening;
  std::function<void(const std::string& state)> OnStartState;
  std::function<void(const std::string& line)> OnStatusLine;
  std::function<void()> OnStopping;
};
