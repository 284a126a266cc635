// The processor time the calling thread has used so far, user and system,
// in milliseconds: getrusage(RUSAGE_THREAD) on Linux
// (ThreadCpuTime_posix.cpp), GetThreadTimes on Windows
// (ThreadCpuTime_win32.cpp). For tests that a wait does not spin.
#pragma once

long ThreadCpuMs();
