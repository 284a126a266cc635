// rmo: the command-line client of the remote data service, for people who run
// an HQ. Arguments, files of statements and output are UTF-8; the wire
// carries GBK. Every failure ends with one line on stderr and an exit code.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/FileSystemPath.h"
#include "platform/GbkText.h"
#include "platform/ProgramVersion.h"
#include "adtg/AdtgReader.h"
#include "adtg/EAdtgError.h"
#include "directory/HostAddress.h"
#include "directory/HqAddressRegistration.h"
#include "tools/ERmoError.h"
#include "tools/ProgramEnvironment.h"
#include "tools/ResultFormat.h"
#include "tools/THqLocator.h"
#include "tools/TRelayLog.h"
#include "tools/TRmoClientSession.h"
#include "tools/TRmoRelay.h"
#include "tools/TStopSignals.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitServer = 1;
constexpr int kExitUsage = 2;
constexpr int kExitConnection = 3;

constexpr uint16_t kDefaultPort = 5482;
// The HQ's TLS port, where the relay finds it through the directory.
constexpr uint16_t kDefaultTlsPort = 5483;

const char kUsage[] =
    "usage: rmo [options] COMMAND [ARGUMENTS]\n"
    "Client of the HQ remote data service (hubsvc). Connects, passes the\n"
    "greeting, logs in when --user is given, and runs one command.\n"
    "\n"
    "Options (anywhere on the line; \"--\" ends them):\n"
    "  --host H             server address or name (127.0.0.1)\n"
    "  --port N             server port (5482)\n"
    "  --user U             log in with this account before the command\n"
    "  --password P         its password (default: $RMO_PASSWORD, else the first\n"
    "                       line of the file $RMO_PASSWORD_FILE, which only its\n"
    "                       owner may read; on Windows its access list is not\n"
    "                       checked)\n"
    "  --timeout S          seconds to wait for the connection and for each part\n"
    "                       of a reply (600)\n"
    "  --tls                TLS to the server (its TLS port), verifying the\n"
    "                       server's certificate against --ca and its name or\n"
    "                       address against --host (or --server-name)\n"
    "  --ca FILE            the CA (PEM) that signed the server's certificate\n"
    "  --cert FILE, --key FILE\n"
    "                       this side's certificate and key (PEM), for servers\n"
    "                       that require client certificates\n"
    "  --server-name NAME   the name or IPv4 address the server's certificate\n"
    "                       must carry, when it is not the one connected to\n"
    "  -h, --help           this text\n"
    "  -V, --version        rmo's version (alone on the line)\n"
    "\n"
    "Commands:\n"
    "  ping                 connect and greet (and log in with --user)\n"
    "  exec SQL             run one statement\n"
    "  query SQL [--format table|csv|json]\n"
    "                       run a query and print its rows as they are decoded:\n"
    "                       an aligned table (default; its column widths come\n"
    "                       from the first 1000 rows, a longer value further down\n"
    "                       pushes the rest of its line right), CSV (RFC 4180;\n"
    "                       NULL is an empty field) or a JSON array of objects (a\n"
    "                       column name already used becomes the first free one of\n"
    "                       name_2, name_3, ...)\n"
    "  batch FILE [--encoding utf-8|gbk]\n"
    "                       run a file of statements, one per line, in one\n"
    "                       transaction; progress on stderr. The file must be\n"
    "                       valid in its encoding (UTF-8 by default); a GBK file\n"
    "                       that also reads as UTF-8 with non-ASCII characters\n"
    "                       is sent with a warning\n"
    "  put-blob SQL FILE    store the bytes of FILE into the one :name parameter\n"
    "                       of SQL, e.g. \"update t set img = :img where id = 1\"\n"
    "  get-blob SQL FILE    write the first field of the query's first row to FILE;\n"
    "                       a NULL there leaves FILE untouched and exits 1\n"
    "  info [--closing] KEY [FIELD...]\n"
    "                       server-information request, fields joined by TAB:\n"
    "                       SvrInfoEx, SysType, SysVersion, DbType, CompactDB,\n"
    "                       UpHqIp NAME, GetHqIp NAME, CkWebSms NAME,\n"
    "                       getCrmUserInfo FILE ID; --closing sends it so that\n"
    "                       the server closes the connection when it fails\n"
    "  relay (--to HOST:PORT | --hq-user NAME [--hq-port N] [--directory H[:P]])\n"
    "        [--listen ADDR:PORT] --ca FILE [--cert FILE --key FILE]\n"
    "        [--server-name NAME] [--timeout S]\n"
    "                       for branch programs that speak only the plain\n"
    "                       protocol: accepts their connections on ADDR:PORT\n"
    "                       (127.0.0.1:5482; port 0 takes a free one) and\n"
    "                       carries each, byte for byte, over its own TLS\n"
    "                       connection to the HQ, verified as with --tls; a side\n"
    "                       that ends its sending has the other told so, and the\n"
    "                       connection closes when both have. The HQ must take\n"
    "                       the connection and its handshake within S seconds\n"
    "                       (50). The HQ is HOST:PORT, or the address the\n"
    "                       directory knows for account NAME (server-information\n"
    "                       request GetHqIp) on port N (5483), asked of\n"
    "                       --directory (port 9528) or of the endpoints in\n"
    "                       $HUBSVC_DIRECTORY_HOSTS in turn; the answer is kept\n"
    "                       until a connection to it fails. One\n"
    "                       line per connection opened, closed (bytes each way)\n"
    "                       or failed goes to standard output. Runs until SIGINT\n"
    "                       or SIGTERM (on Windows: Ctrl-C, Ctrl-Break, the\n"
    "                       console closed, log-off or shut-down), then closes\n"
    "                       every connection and exits 0\n"
    "SQL \"-\" and FILE \"-\" mean standard input (standard output for get-blob).\n"
    "\n"
    "Exit status: 0 done; 1 the server answered with an error, or get-blob found\n"
    "NULL; 2 usage error or a local file that cannot be read or written (the\n"
    "TLS files too); 3 no connection, a failed TLS handshake (the reason in\n"
    "OpenSSL's words), greeting or login refused, login required, connection\n"
    "lost, a damaged reply (a result set damaged among its rows is printed up to\n"
    "the damage, without the table's row count or the JSON array's end), or a\n"
    "relay address that cannot be listened on.\n";
static_assert(kTableWidthRows == 1000, "the usage text names the table's first 1000 rows");

// A mistake on the command line or with a local file: nothing was sent.
class EUsage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TCommandLine {
  std::map<std::string, std::string> Values;  // options that take a value
  bool Closing = false;
  bool Tls = false;
  bool Help = false;
  std::vector<std::string> Words;  // the command and its arguments
};

const char* const kValueOptions[] = {
    "--host",   "--port", "--user",    "--password", "--timeout",  "--format", "--encoding",  // the client
    "--ca",     "--cert", "--key",     "--server-name",                                       // TLS
    "--listen", "--to",   "--hq-user", "--hq-port",  "--directory",                           // the relay
};

// arguments: the command line without the program's name.
TCommandLine Parse(const std::vector<std::string>& arguments) {
  TCommandLine line;
  bool optionsEnded = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (optionsEnded || word == "-" || word.empty() || word[0] != '-') {
      line.Words.push_back(word);
    } else if (word == "--") {
      optionsEnded = true;
    } else if (word == "--help" || word == "-h") {
      line.Help = true;
    } else if (word == "--closing") {
      line.Closing = true;
    } else if (word == "--tls") {
      line.Tls = true;
    } else if (std::find(std::begin(kValueOptions), std::end(kValueOptions), word) != std::end(kValueOptions)) {
      if (i + 1 >= arguments.size()) throw EUsage(word + " needs a value");
      line.Values[word] = arguments[++i];
    } else {
      throw EUsage(word + " is not an option");
    }
  }
  return line;
}

long ParseNumber(const std::string& text, const char* option, long low, long high) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) {
    throw EUsage(std::string(option) + " must be a number from " + std::to_string(low) + " to " +
                 std::to_string(high));
  }
  return value;
}

// UTF-8 from the terminal to GBK for the wire, refusing what would not
// survive the trip (the server would store '?' in its place).
std::string ToWire(const std::string& utf8, const std::string& what) {
  // A terminal set to GBK hands over GBK bytes, which are rarely valid UTF-8.
  if (!IsUtf8(utf8)) throw EUsage(what + " is not UTF-8 text");
  const std::string gbk = Utf8ToGbk(utf8);
  if (GbkToUtf8(gbk) != utf8) throw EUsage(what + " holds characters that GBK cannot encode");
  return gbk;
}

// GBK from the wire as one UTF-8 line for stderr.
std::string OneLine(const std::string& gbk) {
  std::string text = GbkToUtf8(gbk);
  for (char& c : text) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  return text;
}

std::string ReadInput(const std::string& path) {
  if (path == "-") {
    std::ostringstream all;
    all << std::cin.rdbuf();
    return all.str();
  }
  std::ifstream file(FileSystemPath(path), std::ios::binary);
  if (!file) throw EUsage("cannot read " + path + ": " + std::strerror(errno));
  try {
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.bad()) return bytes;
  } catch (const std::exception&) {
    // The stream buffer raises for a read error such as a folder's name.
  }
  throw EUsage("cannot read " + path + ": " + std::strerror(errno));
}

// The password when --password gives none: $RMO_PASSWORD, else the first
// line of the file $RMO_PASSWORD_FILE names, which only its owner may read
// (so that the password is on no command line and in no environment that
// other accounts can see).
std::string PasswordFromEnvironment() {
  if (std::optional<std::string> password = Utf8Variable("RMO_PASSWORD")) return *password;
  const std::string path = Utf8Variable("RMO_PASSWORD_FILE").value_or("");
  if (path.empty()) return std::string();
  const std::string refusal = SecretFileRefusal("RMO_PASSWORD_FILE", path);
  if (!refusal.empty()) throw EUsage(refusal);
  const std::string text = ReadInput(path);
  return text.substr(0, text.find_first_of("\r\n"));
}

void WriteOutput(const std::string& path, const std::string& bytes) {
  if (path == "-") {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    return;
  }
  std::ofstream file(FileSystemPath(path), std::ios::binary | std::ios::trunc);
  if (!file) throw EUsage("cannot write " + path + ": " + std::strerror(errno));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) throw EUsage("cannot write " + path);
}

// How messages name an input: its path, or standard input for "-".
std::string InputName(const std::string& path) { return path == "-" ? "standard input" : path; }

// A file given as GBK goes as it is, once it is known to be GBK text. Text
// that also reads as UTF-8 with characters beyond ASCII was more likely
// written as UTF-8 and would be stored garbled: it goes, with a warning.
void CheckGbkFile(const std::string& bytes, const std::string& name) {
  const size_t offset = FirstNonGbkOffset(bytes);
  if (offset != std::string::npos) {
    // A line break is ASCII, always GBK, so the byte at offset is none.
    const size_t lineBreak = bytes.rfind('\n', offset);
    const auto line = 1 + std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
    const size_t column = lineBreak == std::string::npos ? offset + 1 : offset - lineBreak;
    char shown[8];
    std::snprintf(shown, sizeof shown, "%02X", static_cast<unsigned char>(bytes[offset]));
    std::string found = shown;
    if (offset + 1 < bytes.size()) {
      std::snprintf(shown, sizeof shown, " %02X", static_cast<unsigned char>(bytes[offset + 1]));
      found += shown;
    }
    throw EUsage(name + " is not GBK text: line " + std::to_string(line) + ", byte " + std::to_string(column) +
                 " (file offset " + std::to_string(offset) + ": " + found + ") starts no GBK character");
  }
  const bool beyondAscii =
      std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (beyondAscii && IsUtf8(bytes)) {
    std::fprintf(stderr,
                 "rmo: warning: %s also reads as UTF-8 text with non-ASCII characters; it is sent as GBK, as "
                 "--encoding gbk says\n",
                 name.c_str());
  }
}

// The TLS options: --ca (required) and, together, --cert and --key make the
// client context; --server-name replaces the host as the name the server's
// certificate must carry. Each of them without TLS is a mistake.
TServiceTls TlsFrom(const TCommandLine& line, bool useTls) {
  auto given = [&](const char* option) { return line.Values.count(option) != 0; };
  if (!useTls) {
    for (const char* option : {"--ca", "--cert", "--key", "--server-name"}) {
      if (given(option)) throw EUsage(std::string(option) + " needs --tls");
    }
    return {};
  }
  if (!given("--ca")) throw EUsage("TLS needs --ca FILE, the CA that signed the server's certificate");
  if (given("--cert") != given("--key")) throw EUsage("--cert and --key go together");
  TTlsFiles files;
  files.TrustedCa = line.Values.at("--ca");
  if (given("--cert")) {
    files.Certificate = line.Values.at("--cert");
    files.Key = line.Values.at("--key");
  }
  TServiceTls tls;
  try {
    tls.Context = TTlsContext::ForClient(files);
  } catch (const ETlsError& error) {
    // A file that cannot be read or used: nothing was sent.
    throw EUsage(error.what());
  }
  if (given("--server-name")) tls.ServerName = line.Values.at("--server-name");
  return tls;
}

std::string Sql(const std::string& argument) {
  return ToWire(argument == "-" ? ReadInput("-") : argument, "the statement");
}

// Draws the batch's progress texts ("↑201/450", then the closing text) as a
// bar on stderr: redrawn in place on a terminal, one line each otherwise.
class TProgressBar {
 public:
  TProgressBar() : Redraw(ErrorsGoToTerminal()) {}

  void Show(const std::string& gbk) {
    const std::string text = OneLine(gbk);
    static const std::string kUpArrow = "\xE2\x86\x91";
    unsigned long done = 0;
    unsigned long total = 0;
    char slash = 0;
    if (text.rfind(kUpArrow, 0) == 0 &&
        std::sscanf(text.c_str() + kUpArrow.size(), "%lu%c%lu", &done, &slash, &total) == 3 && slash == '/' &&
        total > 0) {
      Percent = static_cast<int>(done * 100 / total);
    } else {
      // The closing text follows the last line.
      Percent = 100;
    }
    constexpr int kBarWidth = 30;
    const int filled = Percent * kBarWidth / 100;
    const std::string bar = "batch [" + std::string(static_cast<size_t>(filled), '#') +
                            std::string(static_cast<size_t>(kBarWidth - filled), '.') + "] " +
                            std::to_string(Percent) + "%  " + text;
    std::fprintf(stderr, Redraw ? "\r%s\x1b[K" : "%s\n", bar.c_str());
    Drawn = true;
  }

  // Ends a bar drawn in place, so that what follows starts on its own line.
  void Finish() {
    if (Redraw && Drawn) std::fputc('\n', stderr);
    Drawn = false;
  }

 private:
  bool Redraw;
  bool Drawn = false;
  int Percent = 0;
};

// "HOST:PORT" as --listen, --to and --directory take it; without a port,
// defaultPort (0: the port is required).
THqAddress ParseEndpoint(const std::string& text, const char* option, long lowestPort, uint16_t defaultPort) {
  const size_t colon = text.rfind(':');
  THqAddress endpoint;
  endpoint.Host = text.substr(0, colon);
  if (endpoint.Host.empty()) throw EUsage(std::string(option) + " needs a host before the port");
  if (colon == std::string::npos) {
    if (defaultPort == 0) throw EUsage(std::string(option) + " needs HOST:PORT");
    endpoint.Port = defaultPort;
  } else {
    endpoint.Port = static_cast<uint16_t>(ParseNumber(text.substr(colon + 1), option, lowestPort, 65535));
  }
  return endpoint;
}

// rmo relay: runs until it is asked to stop (TStopSignals).
int RunRelay(const TCommandLine& line, const std::vector<std::string>& args) {
  if (!args.empty()) throw EUsage("rmo relay takes no arguments, only options");
  for (const char* option : {"--host", "--port", "--user", "--password"}) {
    if (line.Values.count(option) != 0) {
      throw EUsage(std::string(option) + " belongs to the client commands, not to rmo relay");
    }
  }
  auto given = [&](const char* option) { return line.Values.count(option) != 0; };
  if (given("--to") == given("--hq-user")) throw EUsage("rmo relay needs either --to HOST:PORT or --hq-user NAME");
  if (given("--to")) {
    for (const char* option : {"--hq-port", "--directory"}) {
      if (given(option)) throw EUsage(std::string(option) + " goes with --hq-user, not with --to");
    }
  }
  TRelaySettings settings;
  const std::string defaultListen = "127.0.0.1:" + std::to_string(kDefaultPort);
  const THqAddress listen =
      ParseEndpoint(given("--listen") ? line.Values.at("--listen") : defaultListen, "--listen", 0, 0);
  // Only an address: the relay never looks a name up to listen on.
  if (!IsIPv4(listen.Host)) throw EUsage("--listen needs an IPv4 address, such as 127.0.0.1:5482");
  settings.ListenAddress = listen.Host;
  settings.ListenPort = listen.Port;
  if (given("--timeout")) {
    settings.HqTimeoutMs = static_cast<int>(ParseNumber(line.Values.at("--timeout"), "--timeout", 1, 2000000)) * 1000;
  }

  TRelayLog log;
  std::unique_ptr<THqLocator> locator;
  if (given("--to")) {
    locator = std::make_unique<THqLocator>(ParseEndpoint(line.Values.at("--to"), "--to", 1, 0));
  } else {
    const std::string hqUser = ToWire(line.Values.at("--hq-user"), "the HQ's account name");
    if (hqUser.empty()) throw EUsage("--hq-user needs a name");
    const std::string hqPortText = given("--hq-port") ? line.Values.at("--hq-port") : std::to_string(kDefaultTlsPort);
    const auto hqPort = static_cast<uint16_t>(ParseNumber(hqPortText, "--hq-port", 1, 65535));
    std::vector<THqAddress> directories;
    if (given("--directory")) {
      directories.push_back(ParseEndpoint(line.Values.at("--directory"), "--directory", 1, kDirectoryPort));
    } else {
      for (const std::string& host : DirectoryHosts()) directories.push_back({host, kDirectoryPort});
    }
    locator = std::make_unique<THqLocator>(hqUser, hqPort, std::move(directories), log);
  }
  // The files last: a mistake on the line is named before a file is read.
  settings.Tls = TlsFrom(line, true);

  // Before the relay's threads start, so that the requests come to Wait.
  TStopSignals stopSignals;
  TRmoRelay relay(std::move(settings), *locator, log);
  relay.Start();
  stopSignals.Wait();
  relay.Stop();
  return kExitOk;
}

int Run(const TCommandLine& line) {
  auto value = [&](const std::string& option, const std::string& fallback) {
    auto found = line.Values.find(option);
    return found == line.Values.end() ? fallback : found->second;
  };
  if (line.Words.empty()) throw EUsage("no command given");
  const std::string command = line.Words[0];
  const std::vector<std::string> args(line.Words.begin() + 1, line.Words.end());
  auto expectArgs = [&](size_t count, const char* shape) {
    if (args.size() != count) throw EUsage("usage: rmo " + command + " " + shape);
  };
  auto onlyFor = [&](const std::string& option, const std::string& owner) {
    if (line.Values.count(option) != 0 && command != owner) throw EUsage(option + " belongs to rmo " + owner);
  };
  onlyFor("--format", "query");
  onlyFor("--encoding", "batch");
  if (line.Closing && command != "info") throw EUsage("--closing belongs to rmo info");
  for (const char* option : {"--listen", "--to", "--hq-user", "--hq-port", "--directory"}) onlyFor(option, "relay");
  if (command == "relay") return RunRelay(line, args);

  const std::string host = value("--host", "127.0.0.1");
  const auto port = static_cast<uint16_t>(ParseNumber(value("--port", std::to_string(kDefaultPort)), "--port", 1, 65535));
  const int timeoutMs = static_cast<int>(ParseNumber(value("--timeout", "600"), "--timeout", 1, 2000000)) * 1000;
  const bool login = line.Values.count("--user") != 0;
  if (!login && line.Values.count("--password") != 0) throw EUsage("--password needs --user");
  std::string user;
  std::string password;
  if (login) {
    user = ToWire(value("--user", ""), "the user name");
    password = ToWire(line.Values.count("--password") != 0 ? value("--password", "") : PasswordFromEnvironment(),
                      "the password");
  }

  // Everything the command sends is read and converted before connecting, so
  // that a mistake costs no round trip and leaves nothing half done.
  std::string sql;
  std::string payload;
  TResultFormat format = TResultFormat::Table;
  if (command == "ping") {
    expectArgs(0, "");
  } else if (command == "exec") {
    expectArgs(1, "SQL");
    sql = Sql(args[0]);
  } else if (command == "query") {
    expectArgs(1, "SQL [--format table|csv|json]");
    sql = Sql(args[0]);
    const std::string name = value("--format", "table");
    if (name == "csv") {
      format = TResultFormat::Csv;
    } else if (name == "json") {
      format = TResultFormat::Json;
    } else if (name != "table") {
      throw EUsage("--format must be table, csv or json");
    }
  } else if (command == "batch") {
    expectArgs(1, "FILE [--encoding utf-8|gbk]");
    const std::string encoding = value("--encoding", "utf-8");
    payload = ReadInput(args[0]);
    if (encoding == "utf-8" || encoding == "utf8") {
      if (payload.rfind("\xEF\xBB\xBF", 0) == 0) payload.erase(0, 3);
      payload = ToWire(payload, InputName(args[0]));
    } else if (encoding == "gbk") {
      CheckGbkFile(payload, InputName(args[0]));
    } else {
      throw EUsage("--encoding must be utf-8 or gbk");
    }
  } else if (command == "put-blob") {
    expectArgs(2, "SQL FILE");
    if (args[0] == "-" && args[1] == "-") throw EUsage("the statement and the file cannot both come from standard input");
    sql = Sql(args[0]);
    payload = ReadInput(args[1]);
  } else if (command == "get-blob") {
    expectArgs(2, "SQL FILE");
    sql = Sql(args[0]);
  } else if (command == "info") {
    if (args.empty()) throw EUsage("usage: rmo info [--closing] KEY [FIELD...]");
    for (const std::string& field : args) sql += (sql.empty() ? "" : "\t") + ToWire(field, "the request");
  } else {
    throw EUsage("unknown command " + command);
  }

  TRmoClientSession session(host, port, timeoutMs, TlsFrom(line, line.Tls));
  if (login) session.Login(user, password);
  if (command == "ping") {
    std::printf("%s\n", ("greeting accepted by " + session.PeerName() + (login ? ", logged in" : "")).c_str());
  } else if (command == "exec") {
    session.ExecSql(sql);
  } else if (command == "query") {
    // The connection goes before the rows are written: a reader that is slow
    // to take them holds up nobody else. Each row is written as it is
    // decoded, so that only the image itself is held.
    const std::string image = session.OpenSql(sql);
    session.Close();
    std::optional<TResultWriter> writer;
    try {
      ReadAdtgRows(
          image, {}, [&](const TAdtgImage& header) { writer.emplace(header, format, std::cout); },
          [&](TAdtgRow&& row) { writer->Row(row); });
    } catch (const EAdtgError&) {
      // The rows before the damage stay written, ahead of the error.
      if (writer) writer->Cut();
      std::cout.flush();
      throw;
    }
    writer->End();
  } else if (command == "batch") {
    TProgressBar bar;
    try {
      session.ExecBatch(payload, [&bar](const std::string& text) { bar.Show(text); });
    } catch (...) {
      bar.Finish();
      throw;
    }
    bar.Finish();
  } else if (command == "put-blob") {
    session.SaveBlob(sql, payload);
  } else if (command == "get-blob") {
    // Fetched whole before the file is touched: a failed read, or NULL,
    // leaves no file (and an existing one as it was).
    const std::optional<std::string> blob = session.ReadBlob(sql);
    session.Close();
    if (!blob) {
      std::fprintf(stderr, "rmo: the value is NULL: nothing was written to %s\n",
                   args[1] == "-" ? "standard output" : args[1].c_str());
      return kExitServer;
    }
    WriteOutput(args[1], *blob);
  } else if (command == "info") {
    const std::string answer = GbkToUtf8(session.ServerInfo(sql, line.Closing)) + "\n";
    std::fwrite(answer.data(), 1, answer.size(), stdout);
  }
  session.Close();
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  // Binary first, so that the version's line ends as every other line does.
  UseBinaryStandardStreams();
  if (PrintVersionWhenAsked(argc, argv, "rmo")) return 0;
  try {
    std::vector<std::string> arguments = Utf8Arguments(argc, argv);
    if (!arguments.empty()) arguments.erase(arguments.begin());  // the program's name
    const TCommandLine line = Parse(arguments);
    if (line.Help) {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
    const int code = Run(line);
    if (!std::cout.flush() || std::fflush(stdout) != 0) {
      std::fprintf(stderr, "rmo: cannot write the output: %s\n", std::strerror(errno));
      return kExitUsage;
    }
    return code;
  } catch (const EUsage& error) {
    std::fprintf(stderr, "rmo: %s (rmo --help shows the usage)\n", error.what());
    return kExitUsage;
  } catch (const ERmoError& error) {
    switch (error.Failure) {
      case TRmoFailure::Server:
        std::fprintf(stderr, "rmo: server error: %s\n", OneLine(error.what()).c_str());
        return kExitServer;
      case TRmoFailure::Login:
        std::fprintf(stderr, "rmo: login failed: %s\n", OneLine(error.what()).c_str());
        return kExitConnection;
      case TRmoFailure::Connection:
        break;
    }
    std::fprintf(stderr, "rmo: %s\n", OneLine(error.what()).c_str());
    return kExitConnection;
  } catch (const EAdtgError& error) {
    std::fprintf(stderr, "rmo: damaged result set: %s\n", OneLine(error.what()).c_str());
    return kExitConnection;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "rmo: %s\n", OneLine(error.what()).c_str());
    return kExitServer;
  }
}
