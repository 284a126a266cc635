#include "platform/SystemHelpers.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/GbkText.h"
#include "platform/TextHelpers.h"

namespace {

const char kDefaultConfigDir[] = "/etc/xdg";

// The first folder of XDG_CONFIG_DIRS: the machine-wide configuration that
// every user's session reads, as the machine's Run key is for every logon.
std::string MachineConfigDir() {
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  std::string first = dirs == nullptr ? std::string() : std::string(dirs).substr(0, std::string(dirs).find(':'));
  return first.empty() ? kDefaultConfigDir : first;
}

// A value that would leave the autostart folder or add lines of its own to
// the entry is refused rather than written.
bool IsSafeEntry(const std::string& name, const std::string& value) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
  for (const std::string* text : {&name, &value}) {
    if (text->find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return false;
  }
  return true;
}

}  // namespace

std::string AppPath() {
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::string();
  // The system's texts are GBK; the name on disk is UTF-8.
  return AddSlash(Utf8ToGbk(program.parent_path().string()));
}

void SetAutoRun(const std::string& name, const std::string& value) {
  if (!IsSafeEntry(name, value)) return;
  std::filesystem::path folder = std::filesystem::path(MachineConfigDir()) / "autostart";
  std::error_code error;
  // Only the autostart folder itself is made; a missing configuration folder
  // is like a missing Run key.
  std::filesystem::create_directory(folder, error);
  std::ofstream entry(folder / (GbkToUtf8(name) + ".desktop"), std::ios::binary | std::ios::trunc);
  entry << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << GbkToUtf8(name) << "\n"
        << "Exec=" << GbkToUtf8(value) << "\n";
}

void ReturnFreedMemory() { malloc_trim(0); }

void RaiseOpenFileLimit() {
  rlimit descriptors{};
  if (getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur >= descriptors.rlim_max) return;
  descriptors.rlim_cur = descriptors.rlim_max;
  setrlimit(RLIMIT_NOFILE, &descriptors);
}
