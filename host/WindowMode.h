// The program's console where it runs: the windows (the plugin in
// WindowsPlugin.h) on a desktop, else the headless console. Main thread.
#pragma once

#include <string>

#include "host/TConsoleOptions.h"

// The windows plugin's file for the program in programFolder (UTF-8, ending
// in "/"): in /usr/lib/hubsvc for a program installed under /usr, else
// beside the program.
std::string WindowsPluginPathOf(const std::string& programFolder);

// Runs the console in the windows where the session names a display Qt can
// reach ($DISPLAY, $WAYLAND_DISPLAY or an explicit QT_QPA_PLATFORM) and the
// plugin loads; else headless, after one line on standard error saying why
// the windows could not load when a display was reachable. Answers the
// process's exit code.
int RunConsoleHere(const TConsoleOptions& options);
