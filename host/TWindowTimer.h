// Drives one of the console's designed timers from a QTimer on the window's
// thread: the QTimer follows the timer's state and fires it when due.
// Borrows the timer, which must outlive it. Window's thread only.
#pragma once

#include <QTimer>

#include "host/TConsoleTimer.h"

class TWindowTimer {
 public:
  explicit TWindowTimer(TConsoleTimer& timer);
  ~TWindowTimer();
  TWindowTimer(const TWindowTimer&) = delete;
  TWindowTimer& operator=(const TWindowTimer&) = delete;

 private:
  void Follow();

  TConsoleTimer& Timer;
  QTimer Clock;
};
