// Whether the display the session names can be reached, asked before Qt is
// loaded: Qt ends the process when none of the platforms it tries can
// connect, as with a DISPLAY left over from `ssh -X` or kept by sudo. Any
// thread; it connects to the display and disconnects again.
#pragma once

#include <string>

// The platforms Qt tries are those $QT_QPA_PLATFORM lists (separated by
// ';', each perhaps with ":options"), else X where $DISPLAY is set and
// Wayland where $WAYLAND_DISPLAY is. X counts when libxcb connects to the
// display $DISPLAY names, as Qt's own connection would; Wayland when the
// compositor's socket ($WAYLAND_DISPLAY, default wayland-0, under
// $XDG_RUNTIME_DIR unless a path) takes a connection; any other platform
// (offscreen, vnc, eglfs ...) needs no display server and counts as
// reached. When none counts, tried says what was tried, such as
// "DISPLAY=:99"; else it is emptied.
bool DisplayReachable(std::string& tried);
