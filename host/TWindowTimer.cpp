#include "host/TWindowTimer.h"

#include <algorithm>
#include <chrono>

TWindowTimer::TWindowTimer(TConsoleTimer& timer) : Timer(timer) {
  Clock.setSingleShot(true);
  // The registration's 180 000 ms may not drift by the coarse timer's 5 %.
  Clock.setTimerType(Qt::PreciseTimer);
  QObject::connect(&Clock, &QTimer::timeout, [this] { Timer.Fire(); });
  Timer.OnChanged = [this] { Follow(); };
  Follow();
}

TWindowTimer::~TWindowTimer() { Timer.OnChanged = nullptr; }

void TWindowTimer::Follow() {
  if (!Timer.Enabled()) {
    Clock.stop();
    return;
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(Timer.Due() - TConsoleTimer::TClock::now());
  Clock.start(static_cast<int>(std::max<int64_t>(0, left.count())));
}
