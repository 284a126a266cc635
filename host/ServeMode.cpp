#include "host/ServeMode.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "host/ConsoleMode.h"
#include "host/TConsoleOptions.h"
#include "host/TfHubsvc.h"
#include "net/SocketCalls.h"
#include "platform/GbkText.h"

namespace {

const char kUsage[] =
    "usage: hubsvc serve [options]\n"
    "Runs the console's start sequence in the foreground until SIGINT or SIGTERM:\n"
    "waits for the HQ database, starts the remote data service (whatever RmEnable\n"
    "says), checks that the database is an HQ one, and registers the HQ address\n"
    "with the directory when the settings file asks for it (AutoDNS=Y). Every log\n"
    "entry, status-line change and reason to wait is printed as one line: time,\n"
    "kind, text. SIGHUP re-reads the settings file (the service restarts only when\n"
    "SysType, AutoDNS, UserName or Password changed). SIGINT or SIGTERM first\n"
    "drains: /healthz answers 503 \"draining\", new connections are refused, a\n"
    "connection between requests is closed, and the requests and batches in\n"
    "progress may finish (--drain-timeout); a second SIGINT or SIGTERM stops at\n"
    "once.\n"
    "\n"
    "Settings come from the settings file; each option overrides what it names:\n"
    "  --ini PATH            the settings file (the program's path with .ini),\n"
    "                        which must exist when named; serve never writes\n"
    "                        it, except DnsIndex after a registration answered\n"
    "                        by another endpoint\n"
    "  --sys-type CODE       overrides SysType: DINE, MART or PLAY (DINE)\n"
    "  --login-user U        overrides UserName: the account clients log in with,\n"
    "                        and the name registered with the directory; empty:\n"
    "                        no login\n"
    "  --login-password P    overrides Password\n"
    "  --no-login            serve other machines although no login is set\n"
    "                        (without it, serve refuses to listen beyond\n"
    "                        127.0.0.0/8 with an empty UserName)\n"
    "  --show-clients Y|N    overrides ShowConDtl: list connected clients in the\n"
    "                        status lines (N)\n"
    "  --auto-dns Y|N        overrides AutoDNS: register the HQ address now and\n"
    "                        every 180 s (N when the settings file does not set it)\n"
    "The database (the section Database of the settings file says the same: Type,\n"
    "Server, Port, Name, User, Password or PasswordFile, Driver; what neither sets\n"
    "keeps the fixed service parameters); each option overrides one:\n"
    "  --db-type TYPE        MsSql or Access (MsSql)\n"
    "  --db-server HOST      database server (127.0.0.1)\n"
    "  --db-port N           database server port (1433)\n"
    "  --db-name NAME|PATH   catalog for MsSql (SysType), file for Access; an\n"
    "                        embedded catalog or an Access file is made empty\n"
    "                        when missing, which the log says\n"
    "  --db-user U           database user (eComm)\n"
    "  --db-password P       database password (the suite's own); every account\n"
    "                        sees it in the process list, which the next option\n"
    "                        avoids\n"
    "  --db-password-file F  the file whose first line is the database password;\n"
    "                        other accounts may not read it\n"
    "  --db-driver NAME      reach the database server through this ODBC driver\n"
    "                        (as $HUBSVC_ODBC_DRIVER says; PostgreSQL ANSI,\n"
    "                        FreeTDS)\n"
    "The fixed service parameters; each option overrides one:\n"
    "  --port N              TCP port to listen on (5482); 0: no plain listener\n"
    "  --bind ADDR           local IPv4 address to listen on (all)\n"
    "  --kind KIND           service kind: Hubsvc, ZIRuvuvo (SQL log, dealer transfer)\n"
    "                        or KitAndDns (directory) (Hubsvc)\n"
    "  --log-dir DIR         folder of the daily error file (program folder + log/;\n"
    "                        /var/log/hubsvc for a program installed under /usr)\n"
    "  --log-format FORMAT   how the lines on standard output read: text (time,\n"
    "                        kind, text) or json (one object per line: time,\n"
    "                        kind, source, text) ($HUBSVC_LOG_FORMAT, else text);\n"
    "                        the daily error file stays as it is\n"
    "  --max-packet-mib N    the most a batch packet may unpack to, in MiB, 1 to\n"
    "                        4095 ($HUBSVC_MAX_PACKET_MIB, else 64); larger batches\n"
    "                        are refused with the error reply\n"
    "  --drain-timeout S     seconds a stop waits for the requests in progress,\n"
    "                        0 to 600 (10); 0: the service is released at once\n"
    "TLS (the section Tls of the settings file says the same: Port, CertFile,\n"
    "KeyFile, ClientCaFile, PlainListener=N); each option overrides one:\n"
    "  --tls-port N          also listen for TLS on port N: the same protocol,\n"
    "                        TLS 1.2 or newer\n"
    "  --tls-cert FILE       the server's certificate chain (PEM)\n"
    "  --tls-key FILE        its private key (PEM; a warning when others can read it)\n"
    "  --tls-client-ca FILE  require a client certificate signed by this CA\n"
    "  --tls-handshake-timeout S  seconds a TLS peer has for its handshake (10)\n"
    "SIGHUP also reads the certificate, key and CA files again for new\n"
    "connections.\n"
    "HTTP (the section Http of the settings file says the same: Listen, Token;\n"
    "off unless set); each option overrides one:\n"
    "  --http ADDR:PORT      serve /metrics (Prometheus), /healthz and the console\n"
    "                        as a read-only web page (/) on this IPv4 address and\n"
    "                        port; an address outside 127.0.0.0/8 needs a token\n"
    "  --http-token TOKEN    every HTTP request must carry\n"
    "                        \"Authorization: Bearer TOKEN\" (401 otherwise)\n"
    "The HTTP side is set up when serve starts; SIGHUP leaves it as it is.\n"
    "\n"
    "Only the HQ database (kind Hubsvc, type MsSql) is waited for and checked for\n"
    "SysType=HQ; other kinds and Access files start at once.\n"
    "\n"
    "MsSql catalogs are embedded database files in $HUBSVC_DATA_DIR (default: the\n"
    "program folder + data/; /var/lib/hubsvc under /usr) unless\n"
    "an ODBC driver is named (Driver, --db-driver, $HUBSVC_ODBC_DRIVER); a data\n"
    "folder named by $HUBSVC_DATA_DIR must exist. The\n"
    "directory endpoints are $HUBSVC_DIRECTORY_HOSTS (three, comma-separated) or\n"
    "the built-in ones, port 9528.\n";

}  // namespace

int RunServeMode(int argc, char** argv) {
  TConsoleOptions console;
  console.Serve = true;
  // Options taking a value, and where each one goes (texts as GBK).
  const std::map<std::string, std::optional<std::string>*> overrides = {
      {"--db-type", &console.DbType},        {"--db-server", &console.DbServer},
      {"--db-port", &console.DbPort},        {"--db-name", &console.DbName},
      {"--db-user", &console.DbUser},        {"--db-password", &console.DbPassword},
      {"--kind", &console.SvrKind},          {"--sys-type", &console.SysType},
      {"--login-user", &console.UserName},   {"--login-password", &console.Password},
      {"--show-clients", &console.ShowConDtl}, {"--auto-dns", &console.AutoDNS},
  };
  std::string port = "5482";
  // Options naming files, addresses or numbers, kept as given.
  const std::map<std::string, std::optional<std::string>*> keptAsGiven = {
      {"--tls-port", &console.TlsPort},
      {"--tls-cert", &console.TlsCertFile},
      {"--tls-key", &console.TlsKeyFile},
      {"--tls-client-ca", &console.TlsClientCaFile},
      {"--http", &console.HttpListen},
      {"--http-token", &console.HttpToken},
      {"--db-password-file", &console.DbPasswordFile},
      {"--db-driver", &console.DbDriver},
  };
  for (int i = 0; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(ConsoleRequestsNote(), stdout);
      return 0;
    }
    if (option == "--log-format") {
      console.LogFormat = i + 1 < argc ? ParseLogFormat(argv[++i]) : std::nullopt;
      if (!console.LogFormat) {
        std::fprintf(stderr, "hubsvc serve: --log-format must be text or json\n");
        return 2;
      }
      continue;
    }
    if (option == "--no-login") {
      console.NoLogin = true;
      continue;
    }
    const bool known = overrides.count(option) || keptAsGiven.count(option) || option == "--port" ||
                       option == "--bind" || option == "--log-dir" || option == "--ini" ||
                       option == "--max-packet-mib" || option == "--tls-handshake-timeout" ||
                       option == "--drain-timeout";
    if (!known || i + 1 >= argc) {
      std::fprintf(stderr, "hubsvc serve: %s %s\n\n%s", option.c_str(), known ? "needs a value" : "is not an option",
                   kUsage);
      return 2;
    }
    const std::string value = argv[++i];
    if (option == "--port") {
      port = value;
    } else if (option == "--bind") {
      // A dotted IPv4 address in full: the listener would take anything
      // shorter, or anything it cannot read, for every address.
      uint32_t address = 0;
      if (!sockets::ParseDottedQuad(value, address)) {
        std::fprintf(stderr, "hubsvc serve: --bind must be an IPv4 address such as 127.0.0.1 or 0.0.0.0\n");
        return 2;
      }
      console.BindAddress = value;
    } else if (option == "--log-dir") {
      console.LogDir = Utf8ToGbk(!value.empty() && value.back() == '/' ? value : value + "/");
    } else if (option == "--ini") {
      // A settings file the operator names must be there: a mistyped name
      // would otherwise serve the defaults.
      struct stat info {};
      if (stat(value.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fprintf(stderr, "hubsvc serve: settings file %s %s\n", value.c_str(),
                     errno == ENOENT ? "does not exist" : "is no readable file");
        return 2;
      }
      console.SettingsPath = Utf8ToGbk(value);
    } else if (option == "--max-packet-mib") {
      console.MaxPacketBytes = ParsePacketLimitMib(value);
      if (!console.MaxPacketBytes) {
        std::fprintf(stderr, "hubsvc serve: --max-packet-mib must be a number from 1 to 4095\n");
        return 2;
      }
      *console.MaxPacketBytes <<= 20;
    } else if (option == "--tls-handshake-timeout") {
      char* end = nullptr;
      const long seconds = std::strtol(value.c_str(), &end, 10);
      if (*end != '\0' || seconds < 1 || seconds > 600) {
        std::fprintf(stderr, "hubsvc serve: --tls-handshake-timeout must be a number of seconds from 1 to 600\n");
        return 2;
      }
      console.TlsHandshakeTimeoutMs = static_cast<int>(seconds) * 1000;
    } else if (option == "--drain-timeout") {
      char* end = nullptr;
      const long seconds = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || seconds < 0 || seconds > 600) {
        std::fprintf(stderr, "hubsvc serve: --drain-timeout must be a number of seconds from 0 to 600\n");
        return 2;
      }
      console.DrainTimeoutSeconds = static_cast<int>(seconds);
    } else if (keptAsGiven.count(option)) {
      *keptAsGiven.at(option) = value;
    } else {
      *overrides.at(option) = Utf8ToGbk(value);
    }
  }
  char* end = nullptr;
  const long number = std::strtol(port.c_str(), &end, 10);
  if (*end != '\0' || number < 0 || number > 65535) {
    std::fprintf(stderr, "hubsvc serve: --port must be a number from 0 to 65535\n");
    return 2;
  }
  console.Port = static_cast<uint16_t>(number);
  console.ServePlain = number != 0;
  return RunConsole(console);
}
