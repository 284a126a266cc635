#include <pthread.h>
#include <signal.h>

#include "tools/TStopSignals.h"

namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

// Blocked before any thread starts, so that every thread inherits the block
// and the signals wait for sigwait.
TStopSignals::TStopSignals() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TStopSignals::~TStopSignals() = default;

void TStopSignals::Wait() {
  const sigset_t set = StopSet();
  int received = 0;
  sigwait(&set, &received);
}
