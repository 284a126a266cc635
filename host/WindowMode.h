// The program's console where it runs: the windows (the plugin in
// WindowsPlugin.h) on a desktop, else the headless console. On Windows
// (WindowMode_win32.cpp) the windows are not built yet: the console runs
// headless there. Main thread.
#pragma once

#include <string>

#include "host/TConsoleOptions.h"

// POSIX systems: the windows plugin's file for the program in programFolder
// (UTF-8, ending in "/"): in /usr/lib/hubsvc for a program installed under
// /usr, else beside the program.
std::string WindowsPluginPathOf(const std::string& programFolder);

// Runs the console in the windows where the session names a display
// ($DISPLAY, $WAYLAND_DISPLAY or an explicit QT_QPA_PLATFORM), Qt can reach
// it (DisplayReachable.h) and the plugin loads; else headless, after one
// line on standard error saying which display could not be reached or why
// the windows could not load. Answers the process's exit code.
int RunConsoleHere(const TConsoleOptions& options);
