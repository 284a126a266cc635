// The program's console on a desktop: the console window, its notification-
// area icon and the settings dialog over the console logic, on the Qt
// event loop of the calling thread.
#pragma once

#include "host/TConsoleOptions.h"

// Whether the session names a display Qt can reach ($DISPLAY,
// $WAYLAND_DISPLAY or an explicit QT_QPA_PLATFORM).
bool DisplayAvailable();

// As RunConsole, with the window in place of the headless view; answers the
// process's exit code.
int RunWindowConsole(const TConsoleOptions& options);
