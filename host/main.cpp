// hubsvc: the HQ back-office server.
#include <cstdio>
#include <cstring>

#include "host/RegisterMode.h"
#include "host/ServeMode.h"

namespace {

const char kUsage[] =
    "hubsvc: HQ back-office server of the point-of-sale suite\n"
    "usage:\n"
    "  hubsvc serve [options]   run the remote data service in the foreground\n"
    "                           (hubsvc serve --help lists the options)\n"
    "  hubsvc register [--ini F] register the HQ address with the directory once\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "serve") == 0) return RunServeMode(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "register") == 0) return RunRegisterMode(argc - 2, argv + 2);
  const bool help = argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
  std::fputs(kUsage, help || argc < 2 ? stdout : stderr);
  return help || argc < 2 ? 0 : 2;
}
