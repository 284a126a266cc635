/*
 * Passes count the requests inside under GateLock. Close sets Closed and waits on Changed until
 * the count reaches zero, and Open clears Closed and wakes the passes held back.
 */
#include "service/TRequestGate.h"

TRequestGate::TPass::TPass(TRequestGate& gate) : Gate(gate) {
  TMutexLock guard(Gate.GateLock);
  while (Gate.Closed) Gate.GateLock.Wait(Gate.Changed);
  ++Gate.Inside;
}

TRequestGate::TPass::~TPass() {
  TMutexLock guard(Gate.GateLock);
  if (--Gate.Inside == 0) Gate.Changed.notify_all();
}

void TRequestGate::Close(std::chrono::milliseconds grace, const std::function<void()>& overdue) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  bool cutShort = false;
  TMutexLock guard(GateLock);
  Closed = true;
  while (Inside > 0) {
    if (cutShort) {
      GateLock.Wait(Changed);
    } else if (!GateLock.WaitUntil(Changed, deadline) && Inside > 0) {
      cutShort = true;
      overdue();
    }
  }
}

void TRequestGate::Open() {
  TMutexLock guard(GateLock);
  Closed = false;
  Changed.notify_all();
}
