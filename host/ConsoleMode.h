// The program's console without a display: the console logic with the
// headless view on the calling thread's loop, until SIGINT or SIGTERM, or
// an exit confirmed on the console. SIGHUP re-reads the settings file;
// SIGUSR1 shows the console (another instance asks for it).
#pragma once

#include <functional>

#include "host/TConsoleOptions.h"

// Blocks the console's signals in the calling thread, so that threads made
// afterwards inherit the mask and the console's loop alone receives them.
// RunConsole calls it; an entry that starts threads first calls it earlier.
void BlockConsoleSignals();

// A signalfd for the console's signals (blocked first); -1 on failure.
int OpenConsoleSignals();

class TfHubsvc;
// What the console does with one of its signals; quit ends the loop.
void HandleConsoleSignal(TfHubsvc& console, const TConsoleOptions& options, int signal,
                         const std::function<void()>& quit);

// Runs the console on the calling thread; answers the process's exit code.
int RunConsole(const TConsoleOptions& options);
