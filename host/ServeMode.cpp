#include "host/ServeMode.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "platform/GbkText.h"
#include "service/TRmodbSvr.h"
#include "platform/SystemHelpers.h"

namespace {

const char kUsage[] =
    "usage: hubsvc serve [options]\n"
    "Runs the remote data service in the foreground until SIGINT or SIGTERM.\n"
    "Every log entry and status-line change is printed as one line: time, kind, text.\n"
    "\n"
    "  --port N              TCP port to listen on (5482)\n"
    "  --bind ADDR           local IPv4 address to listen on (all)\n"
    "  --db-type TYPE        MsSql or Access (MsSql)\n"
    "  --db-server HOST      database server (127.0.0.1)\n"
    "  --db-port N           database server port (1433)\n"
    "  --db-name NAME|PATH   catalog for MsSql (the system type), file for Access\n"
    "                        (created when missing)\n"
    "  --db-user U           database user (eComm)\n"
    "  --db-password P       database password (the suite's own)\n"
    "  --kind KIND           service kind: Hubsvc, ZIRuvuvo (SQL log, dealer transfer)\n"
    "                        or KitAndDns (directory) (Hubsvc)\n"
    "  --sys-type CODE       system type DINE, MART or PLAY (DINE)\n"
    "  --login-user U        account clients log in with; empty: no login (empty)\n"
    "  --login-password P    its password (empty)\n"
    "  --show-clients Y|N    list connected clients in the status lines (N)\n"
    "  --log-dir DIR         folder of the daily error file (program folder + log/)\n"
    "\n"
    "MsSql catalogs are embedded database files in $HUBSVC_DATA_DIR (default: the\n"
    "program folder + data/) unless $HUBSVC_ODBC_DRIVER names an ODBC driver that\n"
    "reaches a database server.\n";

const char* KindName(int kind) {
  switch (kind) {
    case lkInfo: return "info";
    case lkError: return "error";
    case lkStatus: return "status";
    default: return "log";
  }
}

std::string SysTypeName(const std::string& code) {
  if (code == "DINE") return "餐饮服务";
  if (code == "MART") return "商业流通";
  if (code == "PLAY") return "休闲娱乐";
  return "未知";
}

}  // namespace

int RunServeMode(int argc, char** argv) {
  std::map<std::string, std::string> options = {
      {"--port", "5482"},       {"--bind", ""},         {"--db-type", "MsSql"},
      {"--db-server", "127.0.0.1"}, {"--db-port", "1433"}, {"--db-name", ""},
      {"--db-user", "eComm"},   {"--db-password", "QWLMTRXPNK@bvhdfyg"},
      {"--kind", "Hubsvc"},     {"--sys-type", "DINE"}, {"--login-user", ""},
      {"--login-password", ""}, {"--show-clients", "N"}, {"--log-dir", ""},
  };
  for (int i = 0; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (options.count(option) == 0 || i + 1 >= argc) {
      std::fprintf(stderr, "hubsvc serve: %s %s\n\n%s", option.c_str(),
                   options.count(option) ? "needs a value" : "is not an option", kUsage);
      return 2;
    }
    options[option] = argv[++i];
  }
  char* end = nullptr;
  const long port = std::strtol(options["--port"].c_str(), &end, 10);
  if (*end != '\0' || port < 1 || port > 65535) {
    std::fprintf(stderr, "hubsvc serve: --port must be a number from 1 to 65535\n");
    return 2;
  }

  // The signals are waited for on this thread alone: block them before any
  // other thread exists so that every thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // Texts inside the program are GBK; the terminal gets UTF-8.
  const std::string logDir = options["--log-dir"].empty() ? AppPath() + "log/" : Utf8ToGbk(options["--log-dir"]);
  std::unique_ptr<TIOer> log;
  try {
    log = std::make_unique<TIOer>(true, logDir.back() == '/' ? logDir : logDir + "/", true);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "hubsvc serve: %s (%s)\n", GbkToUtf8(error.what()).c_str(), GbkToUtf8(logDir).c_str());
    return 1;
  }
  log->SetMirror([](const std::string& timeText, int kind, const std::string& text) {
    std::printf("%s %s %s\n", timeText.c_str(), KindName(kind), GbkToUtf8(text).c_str());
    std::fflush(stdout);
  });

  auto server = std::make_unique<TRmodbSvr>(static_cast<uint16_t>(port), log.get(), false);
  server->Core().BindTo = options["--bind"];
  server->Core().Start();
  if (!server->WaitUntilListening()) {
    server.reset();
    return 1;
  }
  const std::string sysType = Utf8ToGbk(options["--sys-type"]);
  TSvrInfo& info = server->SvrInfo;
  info.DbInfo = {options["--db-type"],
                 options["--db-server"],
                 options["--db-port"],
                 Utf8ToGbk(options["--db-name"].empty() ? options["--sys-type"] : options["--db-name"]),
                 Utf8ToGbk(options["--db-user"]),
                 Utf8ToGbk(options["--db-password"])};
  info.SvrKind = options["--kind"];
  info.SysType = sysType;
  info.SysTypeName = SysTypeName(sysType);
  info.LoginUser = Utf8ToGbk(options["--login-user"]);
  info.LoginPassword = Utf8ToGbk(options["--login-password"]);
  info.SvrVersion = "V305";
  info.ShowClients = options["--show-clients"];
  server->StartService();

  int received = 0;
  sigwait(&stopSignals, &received);
  server.reset();  // logs "服务释放成功..."
  return 0;
}
