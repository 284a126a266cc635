// What the system tells of the running process, for the process metrics of
// the exposition (TMetrics). A plain record, read anew at each call; any
// thread.
#pragma once

struct TProcessStats {
  double CpuSeconds = 0;     // user and system time so far
  double OpenFiles = 0;      // open descriptors (handles on Windows)
  double MaxOpenFiles = 0;   // the most the process may open
  double VirtualBytes = 0;   // address space in use
  double ResidentBytes = 0;  // memory in use now (the working set on Windows)
  double StartTime = 0;      // seconds since the epoch
  double Threads = 0;

  // The running process's now; a figure the system does not give stays 0.
  static TProcessStats Read();
};
