// The windows as a plugin: hubsvc-windows.so holds the console window, its
// notification-area icon and the settings dialog (Qt), so that the program
// itself links no Qt and runs where no window system is installed. The
// plugin takes the console logic from the program that loads it (the
// program exports its symbols), so both share one log, one registry of
// counters and one message-box back end.
#pragma once

#include "host/TConsoleOptions.h"

inline constexpr char kWindowsPluginFile[] = "hubsvc-windows.so";
// Where an installed program finds it, beside its bin folder (PREFIX/bin/
// -> PREFIX/lib/hubsvc/, as the install puts it); a program anywhere else
// looks beside itself, so that a build never loads the windows of another
// version.
inline constexpr char kInstalledWindowsPluginFolder[] = "lib/hubsvc/";
inline constexpr char kWindowsPluginEntry[] = "HubsvcRunWindowConsole";

// As RunConsole, with the window in place of the headless view, on the Qt
// event loop of the calling thread (the main thread); answers the process's
// exit code.
extern "C" int HubsvcRunWindowConsole(const TConsoleOptions& options);
using TWindowConsoleEntry = int (*)(const TConsoleOptions& options);
