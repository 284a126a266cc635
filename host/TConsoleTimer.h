// One of the console's designed timers: a name, a period and a handler, on
// and off like the window system's timer. The console owns its timers; the
// console's loop (or the window's timers) fires the due ones, and tests fire
// them by hand. Console's thread only.
#pragma once

#include <chrono>
#include <functional>
#include <string>

class TConsoleTimer {
 public:
  using TClock = std::chrono::steady_clock;

  TConsoleTimer(std::string name, std::chrono::milliseconds interval, std::function<void()> onTimer);
  TConsoleTimer(const TConsoleTimer&) = delete;
  TConsoleTimer& operator=(const TConsoleTimer&) = delete;

  const std::string Name;
  // Called after every enabling, disabling and tick, so that a window
  // system's timer can follow Enabled() and Due().
  std::function<void()> OnChanged;
  // A change takes effect at the next enabling or tick.
  std::chrono::milliseconds Interval;

  // Enabling (again) starts a full period from now.
  void SetEnabled(bool enabled);
  bool Enabled() const { return IsEnabled; }
  TClock::time_point Due() const { return DueAt; }

  // One tick: runs the handler when enabled; the next tick is a period
  // later unless the handler turned the timer off or on again.
  void Fire();

 private:
  std::function<void()> OnTimer;
  bool IsEnabled = false;
  TClock::time_point DueAt{};
};
