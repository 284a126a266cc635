#include "host/DisplayReachable.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/TextHelpers.h"

namespace {

// libxcb's entry points, as <xcb/xcb.h> declares them. The library is
// loaded only for the check, so that the program links no X library and
// runs where none is installed.
struct xcb_connection_t;
using TXcbConnect = xcb_connection_t* (*)(const char* displayName, int* screen);
using TXcbConnectionHasError = int (*)(xcb_connection_t* connection);
using TXcbDisconnect = void (*)(xcb_connection_t* connection);

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Connects as Qt's X platform would: the display, host and screen that
// $DISPLAY names, with the authorisation $XAUTHORITY holds. Without libxcb
// Qt cannot reach X either.
bool XReachable() {
  void* library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  const auto connect = reinterpret_cast<TXcbConnect>(dlsym(library, "xcb_connect"));
  const auto hasError = reinterpret_cast<TXcbConnectionHasError>(dlsym(library, "xcb_connection_has_error"));
  const auto disconnect = reinterpret_cast<TXcbDisconnect>(dlsym(library, "xcb_disconnect"));
  bool reachable = false;
  if (connect && hasError && disconnect) {
    // xcb_connect always answers a connection, an erroneous one when it
    // failed, which must be freed all the same.
    xcb_connection_t* connection = connect(nullptr, nullptr);
    reachable = hasError(connection) == 0;
    disconnect(connection);
  }
  dlclose(library);
  return reachable;
}

// The compositor's socket as libwayland-client finds it.
std::string WaylandSocketPath() {
  const std::string name = Variable("WAYLAND_DISPLAY").empty() ? "wayland-0" : Variable("WAYLAND_DISPLAY");
  if (name.front() == '/') return name;
  const std::string runtime = Variable("XDG_RUNTIME_DIR");
  return runtime.empty() ? std::string() : runtime + "/" + name;
}

bool WaylandReachable() {
  const std::string path = WaylandSocketPath();
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  const int handle = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle < 0) return false;
  const bool reachable = connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(handle);
  return reachable;
}

// A variable as the line that names what was tried shows it.
std::string Named(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(name) + "=" + value : std::string(name) + " unset";
}

}  // namespace

bool DisplayReachable(std::string& tried) {
  std::vector<std::string> platforms;
  const std::string chosen = Variable("QT_QPA_PLATFORM");
  if (!chosen.empty()) {
    for (size_t start = 0; start <= chosen.size();) {
      const size_t end = std::min(chosen.find(';', start), chosen.size());
      const std::string entry = chosen.substr(start, end - start);
      if (!entry.empty()) platforms.push_back(entry.substr(0, entry.find(':')));
      start = end + 1;
    }
  } else {
    if (!Variable("DISPLAY").empty()) platforms.push_back("xcb");
    if (!Variable("WAYLAND_DISPLAY").empty()) platforms.push_back("wayland");
  }
  std::string failed;
  for (const std::string& platform : platforms) {
    const bool x = SameText(platform, "xcb");
    if ((!x && !StartsText(platform, "wayland")) || (x ? XReachable() : WaylandReachable())) {
      tried.clear();
      return true;
    }
    const std::string what = x ? Named("DISPLAY") : Named("WAYLAND_DISPLAY");
    if (failed.find(what) == std::string::npos) failed += (failed.empty() ? "" : ", ") + what;
  }
  tried = failed;
  return false;
}
