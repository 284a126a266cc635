#include "host/WindowMode.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "host/ConsoleMode.h"
#include "host/DisplayReachable.h"
#include "host/WindowsPlugin.h"
#include "platform/ProgramFolders.h"

namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

bool DisplayAvailable() { return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM"); }

// The plugin's entry, or nullptr with the reason it could not be had.
TWindowConsoleEntry LoadWindows(std::string& reason) {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    reason = "the program's own path cannot be read from /proc/self/exe";
    return nullptr;
  }
  const std::string plugin = WindowsPluginPathOf(program.parent_path().string() + "/");
  // RTLD_NOW: a plugin that does not fit this program fails here, while the
  // headless console can still take over, rather than at a later call.
  void* library = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    reason = dlerror();
    return nullptr;
  }
  // The plugin stays loaded for the life of the process: Qt keeps threads
  // and handlers of its own after the event loop ends.
  auto* entry = reinterpret_cast<TWindowConsoleEntry>(dlsym(library, kWindowsPluginEntry));
  if (entry == nullptr) reason = plugin + ": no " + kWindowsPluginEntry;
  return entry;
}

}  // namespace

std::string WindowsPluginPathOf(const std::string& programFolder) {
  if (!IsInstalledUnderUsr(programFolder)) return programFolder + kWindowsPluginFile;
  // The plugin of this installation, never another prefix's (/usr/local's
  // program must not load the package's plugin of another version).
  const std::filesystem::path prefix = std::filesystem::path(programFolder).parent_path().parent_path();
  return (prefix / kInstalledWindowsPluginFolder / kWindowsPluginFile).string();
}

int RunConsoleHere(const TConsoleOptions& options) {
  if (!DisplayAvailable()) return RunConsole(options);
  // Qt would end the program on a display it cannot reach.
  std::string tried;
  if (!DisplayReachable(tried)) {
    std::fprintf(stderr, "hubsvc: no display reachable at %s; running without windows\n", tried.c_str());
    return RunConsole(options);
  }
  std::string reason;
  if (const TWindowConsoleEntry entry = LoadWindows(reason)) return entry(options);
  std::fprintf(stderr, "hubsvc: no windows, running headless: %s\n", reason.c_str());
  return RunConsole(options);
}
