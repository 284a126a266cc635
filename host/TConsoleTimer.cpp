#include "host/TConsoleTimer.h"

#include <utility>

TConsoleTimer::TConsoleTimer(std::string name, std::chrono::milliseconds interval, std::function<void()> onTimer)
    : Name(std::move(name)), Interval(interval), OnTimer(std::move(onTimer)) {}

void TConsoleTimer::SetEnabled(bool enabled) {
  IsEnabled = enabled;
  if (enabled) DueAt = TClock::now() + Interval;
  if (OnChanged) OnChanged();
}

void TConsoleTimer::Fire() {
  if (!IsEnabled) return;
  DueAt = TClock::now() + Interval;
  OnTimer();
  if (OnChanged) OnChanged();
}
