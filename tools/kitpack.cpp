// kitpack PACKAGE_DIR OUTPUT [--stub KITSETUP]: builds an installer from a
// package folder. The folder holds files named after the resources: CEND
// (the package description), C0, C1, ... (payload archives, numbered without
// gaps), and optionally UISETUPRES (branding) and uidefdb (database file).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "installer/TResourceStore.h"
#include "installer/TResourceWriter.h"

namespace fs = std::filesystem;

namespace {

int Usage() {
  std::fprintf(stderr, "usage: kitpack PACKAGE_DIR OUTPUT [--stub KITSETUP]\n");
  return 2;
}

// kitsetup beside this program, else the one this build made.
fs::path FindStub() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path beside = self.parent_path() / "kitsetup";
    if (fs::exists(beside)) return beside;
  }
  return KITSETUP_BUILD_PATH;
}

}  // namespace

int main(int argc, char** argv) {
  std::string packageDir;
  std::string output;
  std::string stub;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--stub") {
      if (++i >= argc) return Usage();
      stub = argv[i];
    } else if (packageDir.empty()) {
      packageDir = arg;
    } else if (output.empty()) {
      output = arg;
    } else {
      return Usage();
    }
  }
  if (packageDir.empty() || output.empty()) return Usage();
  if (stub.empty()) stub = FindStub().string();

  try {
    const fs::path folder(packageDir);
    if (!fs::is_regular_file(folder / "CEND")) throw std::runtime_error(packageDir + " has no CEND");
    TResourceWriter writer;
    writer.AddFile("CEND", "INI", (folder / "CEND").string());
    int archives = 0;
    for (;; ++archives) {
      const std::string name = "C" + std::to_string(archives);
      if (!fs::is_regular_file(folder / name)) break;
      writer.AddFile(name, name, (folder / name).string());
    }
    for (const char* name : {"UISETUPRES", "uidefdb"})
      if (fs::is_regular_file(folder / name)) writer.AddFile(name, kRcData, (folder / name).string());
    writer.WriteInstaller(stub, output);
    std::printf("%s: %d payload archive(s)\n", output.c_str(), archives);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kitpack: %s\n", error.what());
    return 1;
  }
  return 0;
}
