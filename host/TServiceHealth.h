// What /healthz answers: where the start sequence stands and whether the
// data listener is open, as the console tells it, and whether the database
// answers the data module's liveness check. The check runs on a thread of
// its own with a connection of its own, so that a database that hangs holds
// neither an HTTP thread (which waits a bounded time) nor the service's
// pools. Owned by the HTTP status server; the console's thread tells, any
// thread asks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/TMutex.h"
#include "db/TDbConnection.h"
#include "service/TRmSvrDm.h"
#include "service/TSvrInfo.h"

class TServiceHealth {
 public:
  TServiceHealth();
  ~TServiceHealth();  // interrupts a check still running and waits for it
  TServiceHealth(const TServiceHealth&) = delete;
  TServiceHealth& operator=(const TServiceHealth&) = delete;

  // The start sequence's state line as the console reports it (GBK).
  void SetStartState(const std::string& state) EXCLUDES(Lock);
  // The data listener is open; its database is reached with parameters
  // (none until the service has started its database side).
  void SetListenerOpen(std::shared_ptr<const TSvrInfo> parameters) EXCLUDES(Lock);
  // The data listener is closed, and why (UTF-8).
  void SetListenerClosed(const std::string& reason) EXCLUDES(Lock);
  // The service drains before its stop: it is unhealthy from now on, so
  // that a load balancer sends the branches elsewhere.
  void SetDraining() EXCLUDES(Lock);

  // The start sequence's state line as last reported (UTF-8).
  std::string StartStateText() EXCLUDES(Lock);

  // Empty when the listener is open and the database answered its liveness
  // check within limit; else the reason (UTF-8): "draining" once a drain
  // began.
  std::string Problem(std::chrono::milliseconds limit) EXCLUDES(Lock);

 private:
  void RunChecks() EXCLUDES(Lock);
  // One liveness check with the parameters; an empty text when it passed.
  std::string CheckDatabase(const TSvrInfo& parameters) EXCLUDES(Lock);

  TMutex Lock;
  std::condition_variable Changed;
  std::string StartState GUARDED_BY(Lock);     // UTF-8
  std::string ClosedReason GUARDED_BY(Lock);  // UTF-8; replaced by the next state line
  bool ListenerOpen GUARDED_BY(Lock) = false;
  bool Draining GUARDED_BY(Lock) = false;
  std::shared_ptr<const TSvrInfo> Parameters GUARDED_BY(Lock);
  // Checks asked for and finished, counted; a request waits for the round
  // it asked for (or the one running when it came).
  uint64_t RequestedRound GUARDED_BY(Lock) = 0;
  uint64_t FinishedRound GUARDED_BY(Lock) = 0;
  std::string LastProblem GUARDED_BY(Lock);
  // The check's connection while it runs, for the destructor to interrupt.
  TDbConnection* Checking GUARDED_BY(Lock) = nullptr;
  bool Ending GUARDED_BY(Lock) = false;
  // Holds no database of its own: it lends its liveness check.
  TRmSvrDm LivenessCheck;
  std::thread Checker;
};
