// The requests to stop a program that runs until it is told to: SIGINT and
// SIGTERM on POSIX systems (TStopSignals_posix.cpp), the console's control
// events on Windows (TStopSignals_win32.cpp: Ctrl-C, Ctrl-Break, the console
// closed, log-off, shut-down). One at a time, made by the main thread before
// it starts any other, so that every thread leaves the requests to it.
#pragma once

class TStopSignals {
 public:
  TStopSignals();
  // The program has stopped: on Windows a control event that waits for
  // that lets the process end.
  ~TStopSignals();
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

  // Returns once a request to stop has arrived. Main thread.
  void Wait();
};
