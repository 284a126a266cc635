// The gate between the requests a service runs and the switch of its
// database side: requests pass it side by side; a switch closes it, waits
// for the requests inside to leave, and opens it again, so that no request
// runs across the switch. A closed gate holds new requests back, however
// many keep coming. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>

#include "platform/TMutex.h"

class TRequestGate {
 public:
  TRequestGate() = default;
  TRequestGate(const TRequestGate&) = delete;
  TRequestGate& operator=(const TRequestGate&) = delete;

  // One request inside the gate, from construction to destruction; waits
  // while the gate is closed.
  class [[nodiscard]] TPass {
   public:
    explicit TPass(TRequestGate& gate);
    ~TPass();
    TPass(const TPass&) = delete;
    TPass& operator=(const TPass&) = delete;

   private:
    TRequestGate& Gate;
  };

  // Closes the gate and waits until no request is inside. Requests still
  // inside after grace are cut short with overdue (called once), and are
  // then waited for. The caller opens the gate again with Open.
  void Close(std::chrono::milliseconds grace, const std::function<void()>& overdue);
  void Open();

 private:
  TMutex GateLock;
  std::condition_variable Changed;
  int Inside GUARDED_BY(GateLock) = 0;
  bool Closed GUARDED_BY(GateLock) = false;
};
