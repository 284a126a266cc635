#include "platform/ProgramVersion.h"

#include <cstdio>
#include <cstring>

#include "platform/TMetrics.h"

const char* const kProgramVersion = HUBSVC_PROGRAM_VERSION;

namespace {

// The running version in the metrics, as Prometheus exporters tell theirs:
// a gauge of 1 whose label carries it.
TMetrics::TGauge BuildInfo("hubsvc_build_info", "The version of the running program, as the label says; always 1.",
                           {TMetrics::Label("version", HUBSVC_PROGRAM_VERSION)});
const bool BuildInfoSet = (BuildInfo.Set(1), true);

}  // namespace

bool PrintVersionWhenAsked(int argc, char** argv, const char* program) {
  if (argc != 2 || (std::strcmp(argv[1], "--version") != 0 && std::strcmp(argv[1], "-V") != 0)) return false;
  std::printf("%s %s\n", program, kProgramVersion);
  return true;
}
