// hubsvc: the HQ back-office server. This build carries the transport, the
// activity log and the helpers; it reports what it is and where it would
// keep its log.
#include <cstdio>
#include <cstring>

#include "platform/GbkText.h"
#include "support/SystemHelpers.h"

namespace {

void PrintUsage() {
  std::printf(
      "hubsvc: HQ back-office server of the point-of-sale suite\n"
      "  remote data service port: 5482\n"
      "  program folder: %s\n"
      "  activity log folder: %slog/\n"
      "usage: hubsvc [--help]\n",
      GbkToUtf8(AppPath()).c_str(), GbkToUtf8(AppPath()).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") != 0 && std::strcmp(argv[i], "-h") != 0) {
      std::fprintf(stderr, "hubsvc: unknown argument %s\n", argv[i]);
      PrintUsage();
      return 2;
    }
  }
  PrintUsage();
  return 0;
}
