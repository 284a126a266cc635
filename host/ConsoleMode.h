// The program's console without a display: the console logic with the
// headless view on the calling thread's loop, until SIGINT or SIGTERM, or
// an exit confirmed on the console. SIGHUP re-reads the settings file;
// SIGUSR1 shows the console (another instance asks for it).
#pragma once

#include "host/TConsoleOptions.h"

// Blocks the console's signals in the calling thread, so that threads made
// afterwards inherit the mask and the console's loop alone receives them.
// RunConsole calls it; an entry that starts threads first calls it earlier.
void BlockConsoleSignals();

// Runs the console on the calling thread; answers the process's exit code.
int RunConsole(const TConsoleOptions& options);
