#include "host/TServiceHealth.h"

#include <exception>
#include <utility>

#include "platform/GbkText.h"

namespace {

// The check's own bounds; the HTTP thread waits no longer than its limit
// whatever they are.
constexpr int kCheckConnectTimeout = 1;  // seconds
constexpr int kCheckCommandTimeout = 1;  // seconds

}  // namespace

TServiceHealth::TServiceHealth() : Checker([this] { RunChecks(); }) {}

TServiceHealth::~TServiceHealth() {
  {
    TMutexLock guard(Lock);
    Ending = true;
    if (Checking) Checking->Interrupt();
  }
  Changed.notify_all();
  Checker.join();
}

void TServiceHealth::SetStartState(const std::string& state) {
  TMutexLock guard(Lock);
  StartState = GbkToUtf8(state);
  ClosedReason.clear();
}

void TServiceHealth::SetListenerOpen(std::shared_ptr<const TSvrInfo> parameters) {
  TMutexLock guard(Lock);
  ListenerOpen = true;
  Parameters = std::move(parameters);
}

void TServiceHealth::SetListenerClosed(const std::string& reason) {
  TMutexLock guard(Lock);
  ListenerOpen = false;
  Parameters.reset();
  ClosedReason = reason;
}

void TServiceHealth::SetDraining() {
  TMutexLock guard(Lock);
  Draining = true;
}

std::string TServiceHealth::StartStateText() {
  TMutexLock guard(Lock);
  return StartState;
}

std::string TServiceHealth::Problem(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  TMutexLock guard(Lock);
  if (Draining) return "draining";
  if (!ListenerOpen) {
    if (!ClosedReason.empty()) return ClosedReason;
    return StartState.empty() ? "starting" : StartState;
  }
  if (!Parameters) return "the database side has not started";
  // A check already running answers this request too; otherwise one more
  // is asked for.
  const uint64_t round = RequestedRound > FinishedRound ? RequestedRound : ++RequestedRound;
  Changed.notify_all();
  while (FinishedRound < round) {
    if (!Lock.WaitUntil(Changed, deadline) && FinishedRound < round) {
      return "the database did not answer its liveness check within " + std::to_string(limit.count()) + " ms";
    }
  }
  return LastProblem;
}

void TServiceHealth::RunChecks() {
  for (;;) {
    uint64_t round = 0;
    std::shared_ptr<const TSvrInfo> parameters;
    {
      TMutexLock guard(Lock);
      while (!Ending && (RequestedRound == FinishedRound || !Parameters)) Lock.Wait(Changed);
      if (Ending) return;
      round = RequestedRound;
      parameters = Parameters;
    }
    std::string problem = CheckDatabase(*parameters);
    {
      TMutexLock guard(Lock);
      FinishedRound = round;
      LastProblem = std::move(problem);
    }
    Changed.notify_all();
  }
}

std::string TServiceHealth::CheckDatabase(const TSvrInfo& parameters) {
  TDbConnection connection;
  connection.ConnectionTimeout = kCheckConnectTimeout;
  connection.CommandTimeout = kCheckCommandTimeout;
  connection.LoginPrompt = false;
  std::string problem;
  {
    TMutexLock guard(Lock);
    if (Ending) return "ending";
    Checking = &connection;
  }
  try {
    connection.ConnectionString = BuildConnectionString(parameters.DbInfo);
    connection.Open();
    if (!LivenessCheck.CheckConnection(connection)) problem = "the database does not answer its liveness check";
  } catch (const std::exception& error) {
    problem = "the database does not answer: " + GbkToUtf8(error.what());
  }
  TMutexLock guard(Lock);
  Checking = nullptr;
  return problem;
}
